#!/usr/bin/env bash
# Checks the Windows installers of a Windows build (scripts/build-windows.sh)
# under wine's msiexec, in a wine prefix of its own made anew:
#   1. the tables (msiinfo export): the service row and its control, its
#      configuration rows (SID type, privileges, recovery), the files, the
#      event source's registry values, the order of the upgrade steps;
#   2. an installation that fails after config.ini was made leaves nothing;
#      install the service MSI with PORT and ORIGINS and the software token
#      MSI: the service is RUNNING on that port for that page, its registry
#      values as installed; a software token is made in the store beside
#      SKF_APP.dll; config.ini as the helper seeds it, case by case;
#   3. config.ini edited (another port, a comment), the service restarted: it
#      answers "usbkey" and "getsig" over loopback (tests/msi/cer-check.mjs);
#   4. upgrade to a build with a higher version: one product of the new version,
#      still RUNNING and answering on the edited port, config.ini as edited;
#      a rebuild of that version replaces it in turn;
#   5. a downgrade is refused and changes nothing;
#   6. uninstall both: no service, no event source, no product, and nothing
#      under Program Files\qalservice but the token store, which the token MSI
#      leaves on purpose (it holds the test keys) and this check deletes itself.
# Exit codes of wine's msiexec reach the shell cut to 8 bits, so an installer
# failure is shown from its verbose log. Every wine command is bounded in time;
# the wineserver of the prefix is ended on every way out.
# Usage: bash scripts/test-msi.sh [BUILD]   (BUILD defaults to build-win/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(cd "${1:-$root/build-win}" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
work=$dir/msi-test
source "$root/scripts/common.sh"
fail() {
  echo "test-msi: $*" >&2
  if [[ -s "${wine_log:-}" ]]; then
    # ReportEventW lines carry the type (2 error, 4 information) and the event ID in hexadecimal.
    echo "test-msi: the end of $wine_log, without the warnings every run has:" >&2
    grep -av 'NoImpersonate not handled\|"MigrateFeatureStates"' "$wine_log" | tail -n 20 >&2
  fi
  exit 1
}
command -v node >/dev/null || fail "node is missing (scripts/setup.sh installs it)"
start=$SECONDS

# Two builds of the same programs, the second with a higher version.
version=$(sed -n 's/^project(qalservice VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ "$version" == *.*.* ]] || version=$version.0
newer=${version%.*}.$((${version##*.} + 1))
# The products installed once the newer service has replaced the older one.
after_upgrade=$(printf '%s\n' "qalservice $newer" "qalservice software token $version" | sort)
expect_products() { [[ "$(products)" == "$after_upgrade" ]] || fail "installed after $1: $(products)"; }
rm -rf "$work" && mkdir -p "$work/logs"
step "packaging $version and $newer"
# The first build is signed with a throwaway code-signing certificate from a
# throwaway root, as a vendor's would be (scripts/sign-windows.sh).
make_signer() {
  local keys=$work/keys
  mkdir -p "$keys"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/root.key" -out "$keys/root.pem" -days 2 \
    -subj "/CN=qalservice test root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$keys/signer.key" -out "$keys/signer.csr" \
    -subj "/CN=qalservice test signer" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$keys/signer.ext"
  openssl x509 -req -in "$keys/signer.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" -CAcreateserial \
    -out "$keys/signer.pem" -days 2 -extfile "$keys/signer.ext" 2>/dev/null
  openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" -certfile "$keys/root.pem" \
    -out "$keys/signer.pfx" -passout pass:throwaway
}
make_signer || fail "could not make the test certificate"
QAL_SIGN_PFX=$work/keys/signer.pfx QAL_SIGN_PASSWORD=throwaway \
  bash "$root/scripts/package-windows.sh" "$dir" --version "$version" --out "$work" >/dev/null
bash "$root/scripts/package-windows.sh" "$dir" --version "$newer" --out "$work" >/dev/null
bash "$root/scripts/package-windows.sh" "$dir" --version "$newer" --out "$work/rebuild" >/dev/null
service_old=$work/qalservice-$version-x64.msi service_new=$work/qalservice-$newer-x64.msi
token_msi=$work/qalsofttoken-$version-x64.msi

# ---- signatures ----
# Both MSIs, and every program and DLL inside them (signed before they went
# in), verify against the root; an unsigned build does not.
step "signatures"
verify() { osslsigncode verify -CAfile "$work/keys/root.pem" -in "$1" >/dev/null 2>&1; }
for msi_file in "$service_old" "$token_msi"; do
  verify "$msi_file" || fail "$(basename "$msi_file") does not verify"
  rm -rf "$work/extract" && mkdir -p "$work/extract"
  (cd "$work/extract" && msiextract "$msi_file" >/dev/null) || fail "cannot extract $(basename "$msi_file")"
  mapfile -t inner < <(find "$work/extract" -iname '*.exe' -o -iname '*.dll')
  ((${#inner[@]} >= 2)) || fail "$(basename "$msi_file") holds no programs"
  for file in "${inner[@]}"; do verify "$file" || fail "$(basename "$file") in $(basename "$msi_file") does not verify"; done
done
! verify "$service_new" || fail "the unsigned build verifies"
rm -rf "$work/extract"
echo "signatures verify"

# ---- 1. tables ----
step "tables"
service_description="Lets web pages on this computer use a USB smart key (GM/T 0016 SKF) over a local HTTP port."
rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }  # the rows, without the three header lines
expect_rows() {  # expect_rows MSI TABLE AWK-PROGRAM WANTED: the program's output over the rows
  local got
  got=$(rows "$1" "$2" | awk -F'\t' "$3" | sort)
  [[ "$got" == "$(printf '%s\n' "$4" | sort)" ]] || fail "$(basename "$1") $2: got
$got
wanted
$4"
}
# Name, display name, own process without the interactive flag (0x10),
# automatic start, normal error control, LocalSystem, the description: what
# "qalservice.exe /install" creates.
expect_rows "$service_old" ServiceInstall '{print $2 "|" $3 "|" $4 "|" $5 "|" $6 "|" $9 "|" $13}' \
  "qalservice|qalservice|16|2|1|LocalSystem|$service_description"
# Start on install (1), stop on install and uninstall (2, 0x20), remove on
# install (8: a service installed by hand is replaced) and uninstall (0x80), wait.
expect_rows "$service_old" ServiceControl '{print $2, $3, $5}' "qalservice 171 1"
# At installation and repair (1 + 4): the SID type unrestricted (3), the
# required privileges (4), recovery after a stop with an error (2), and the
# recovery actions (restart, restart, restart after 5, 5, 60 s; reset after a day).
expect_rows "$service_old" MsiServiceConfig '{print $2, $3, $4, $5, $6}' \
  "qalservice 5 3 1 Service
qalservice 5 4 SeChangeNotifyPrivilege[~]SeCreateGlobalPrivilege Service
qalservice 5 2 1 Service"
expect_rows "$service_old" MsiServiceConfigFailureActions '{print $2 "|" $3 "|" $4 "|" $5 "|" $6 "|" $7 "|" $8 "|" $9}' \
  "qalservice|5|86400|||1[~]1[~]1|5000[~]5000[~]60000|Service"
# config.ini's steps: made (deferred, checked), undone by a rollback, kept by a commit.
expect_rows "$service_old" CustomAction '$1 ~ /^(Unseed|Seed|Commit)Config$/ {print $1, $2}' \
  "UnseedConfig $((0x800 | 0x500 | 0x40 | 0x32))
SeedConfig $((0x800 | 0x400 | 0x12))
CommitConfig $((0x800 | 0x600 | 0x40 | 0x12))"
expect_rows "$service_old" Property '$1 == "SecureCustomProperties" {print $2}' \
  "WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;PORT;ORIGINS"
# The token MSI stops the service before it changes the DLLs the service
# loads (2, 0x20) and starts it afterwards: on installation (1), and on
# removal through "sc start", which a service removed before does not fail.
expect_rows "$token_msi" ServiceControl '{print $2, $3, $5}' "qalservice 35 1"
expect_rows "$token_msi" CustomAction '$1 == "StartAgain" {print $2, $3, $4}' "$((0x800 | 0x400 | 0x40 | 0x32)) QAL_SC start qalservice"
expect_rows "$service_old" File '{print $3}' "qalservice.exe
config.default.ini
qal-msi-config.exe
README.txt"
# HKLM (2); "#%" makes the value REG_EXPAND_SZ, "#" a DWORD.
expect_rows "$service_old" Registry '{print $2, $3, $4, $5}' \
  '2 SYSTEM\CurrentControlSet\Services\EventLog\Application\qalservice\ EventMessageFile #%[#qalservice.exe]
2 SYSTEM\CurrentControlSet\Services\EventLog\Application\qalservice\ TypesSupported #7'
expect_rows "$service_old" LaunchCondition '{print $1}' "NOT WIX_DOWNGRADE_DETECTED"
expect_rows "$token_msi" File '{print $3}' "SKF_APP.dll
SmartCTCAPIHID.dll
MRVCACsp11_3000GM.dll
qal-softtoken.exe"
expect_rows "$token_msi" ServiceInstall '{print}' ""
# Older versions and the same one are replaced (VersionMaxInclusive), newer ones refused.
expect_rows "$service_old" Upgrade '{print $2 "|" $3 "|" $5 "|" $7}' "|$version|513|WIX_UPGRADE_DETECTED
$version||2|WIX_DOWNGRADE_DETECTED"
# The step order that wixl does not make by itself (package-windows.sh sets it).
sequence_of() { rows "$1" InstallExecuteSequence | awk -F'\t' -v a="$2" '$1 == a {print $3}'; }
in_order() {  # in_order MSI ACTION... : each action runs before the next
  local msi=$1 prev= prev_n= n
  shift
  for action in "$@"; do
    n=$(sequence_of "$msi" "$action")
    [[ -n "$n" ]] || fail "$(basename "$msi"): no $action step"
    [[ -z "$prev" ]] || ((prev_n < n)) || fail "$(basename "$msi"): $prev ($prev_n) does not run before $action ($n)"
    prev=$action prev_n=$n
  done
}
in_order "$service_old" InstallValidate SetKeepCommand KeepConfig RemoveExistingProducts InstallInitialize \
  StopServices DeleteServices DropConfig RemoveFiles InstallFiles UnseedConfig SeedConfig CommitConfig \
  InstallServices MsiConfigureServices StartServices InstallFinalize
in_order "$token_msi" InstallValidate RemoveExistingProducts InstallInitialize
in_order "$token_msi" InstallInitialize SetStartCommand StopServices RemoveFiles InstallFiles StartServices StartAgain InstallFinalize
echo "tables as expected"

# ---- the prefix ----
step "fresh wine prefix"
# What wine's programs write to standard error goes to one file, with the
# installer's warnings and the service's event-log entries (wine 8 writes an
# entry's type and ID there, not its text): the first msiexec starts wine's
# services, and the service inherits their standard error and WINEDEBUG.
wine_log=$work/logs/wine.log
unset QAL_SOFTTOKEN_DIR
trap '"$wineserver" -k 2>/dev/null || true' EXIT
fresh_wine_prefix "$work/wineprefix" || fail "the wine prefix could not be made"
pf=$WINEPREFIX/drive_c/Program\ Files/qalservice
win_pf='C:\Program Files\qalservice'

w() { timeout 60 "$wine" "$@" 2>>"$wine_log"; }
# msi NAME ARGS...: runs msiexec /qn with a verbose log; on failure prints the
# actions that failed and the end of the log.
msi() {
  local name=$1 log=$work/logs/$1.log rc=0
  shift
  WINEDEBUG=-all,warn+msi,fixme+advapi timeout 120 "$wine" msiexec "$@" /qn /l*v "$log" 2>>"$wine_log" || rc=$?
  if ((rc != 0)); then
    echo "test-msi: msiexec $* ended with $rc (8 bits of the installer's code); from $log:" >&2
    grep -a 'Return value 0\.' "$log" | grep -av 'MigrateFeatureStates' >&2 || true
    tail -n 30 "$log" >&2
    return 1
  fi
}
state() { w sc query qalservice 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" {print $4}'; }
wait_state() {  # wait_state STATE: up to 15 s
  local i
  for ((i = 0; i < 30; i++)); do
    [[ "$(state)" == "$1" ]] && return 0
    sleep 0.5
  done
  fail "the service is $(state || true), not $1"
}
# The products installed, as "name version" lines.
products() {
  w reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '$1 == "DisplayName" {sub(/.*REG_SZ +/, ""); name = $0} $1 == "DisplayVersion" {print name, $3}' | sort
}
key_exists() { w reg query "$1" >/dev/null 2>&1; }
service_key='HKLM\SYSTEM\CurrentControlSet\Services\qalservice'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\qalservice'

free_port() { node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'; }

# ---- 2. install ----
# A failure after config.ini was made (a step that fails, added to a copy)
# rolls the installation back: no product, no service and no config.ini.
step "a failed installation leaves nothing behind, config.ini included"
failing_msi=$work/qalservice-failing.msi
cp "$service_old" "$failing_msi"
msibuild "$failing_msi" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailAfterSeed', $((0x800 | 0x400 | 0x12)), 'qal_msi_config.exe', 'fail')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailAfterSeed', 'NOT REMOVE', 4020)"
if timeout 120 "$wine" msiexec /i "$failing_msi" /qn /l*v "$work/logs/failing.log" 2>>"$wine_log"; then
  fail "the installation with a failing step succeeded"
fi
grep -aq 'SeedConfig' "$work/logs/failing.log" || fail "the failing installation never made config.ini"
[[ ! -e "$pf/config.ini" ]] || fail "the failed installation left config.ini behind"
[[ -z "$(products)" ]] || fail "the failed installation left products: $(products)"
! key_exists "$service_key" || fail "the failed installation left the service"

# PORT and ORIGINS seed config.ini; a free port, so that another program on
# this machine holding the default one does not matter.
# Over a service of the same name installed by hand from another folder: the
# installer's replaces it (its path, its configuration).
step "install with PORT and ORIGINS, over a service installed by hand"
hand=$WINEPREFIX/drive_c/qal-hand
mkdir -p "$hand" && cp "$dir/msi-stage/bin/qalservice.exe" "$hand/"
printf '[setting]\r\nport=%s\r\n' "$(free_port)" > "$hand/config.ini"
w 'C:\qal-hand\qalservice.exe' /install >/dev/null || true  # exit code 1 in every case
key_exists "$service_key" || fail "qalservice.exe /install made no service"
port=$(free_port)
msi install-service /i "$service_old" "PORT=$port" "ORIGINS=http://127.0.0.1:8080" || fail "installing the service failed"
msi install-token /i "$token_msi" || fail "installing the software token failed"
wait_state RUNNING
[[ -f "$pf/config.ini" ]] || fail "the installer made no config.ini"
grep -q "^port=$port"$'\r'"\$" "$pf/config.ini" && grep -q '^origins=http://127.0.0.1:8080'$'\r''$' "$pf/config.ini" ||
  fail "config.ini does not hold PORT and ORIGINS: $(grep -a 'port=\|origins=' "$pf/config.ini")"
[[ ! -e "$pf/config.ini.new" ]] || fail "the installation left config.ini.new behind"
[[ "$(w reg query "$source_key" /v EventMessageFile | tr -d '\r' | awk '$1 == "EventMessageFile" {print $2}')" == REG_EXPAND_SZ ]] ||
  fail "EventMessageFile is not REG_EXPAND_SZ"
# The service's values as wine's InstallServices writes them (it runs no
# MsiConfigureServices: the other values are the table rows checked above).
service_value() { w reg query "$service_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {$1 = ""; sub(/^ +/, ""); print}'; }
[[ "$(service_value Type)" == "REG_DWORD 0x10" ]] || fail "the service's Type is $(service_value Type), not 0x10"
[[ "$(service_value ImagePath)" == *'C:\Program Files\qalservice\qalservice.exe'* ]] ||
  fail "the service still runs $(service_value ImagePath)"
rm -rf "$hand"
[[ "$(service_value Description)" == "REG_SZ $service_description" ]] ||
  fail "the service's Description is $(service_value Description)"

# What config.ini the helper makes: the port when one is given, the origins
# given or none at all; a bad PORT fails the step (and so the installation);
# a config.ini that is there stays.
step "config.ini seeded from the installer's properties"
seed_case() {  # seed_case WANT-EXIT WANT-LINES SETTINGS...
  local want_exit=$1 want=$2 rc=0 got
  shift 2
  local folder=$WINEPREFIX/drive_c/qal-seed
  rm -rf "$folder" && mkdir -p "$folder"
  cp "$dir/msi-stage/config.default.ini" "$folder/"
  w "$win_pf\\qal-msi-config.exe" seed 'C:\qal-seed\.' "$@" || rc=$?
  ((rc == want_exit)) || fail "seed $*: exit code $rc, not $want_exit"
  got=$(grep -a '^;\?\(port\|origins\)=' "$folder/config.ini" 2>/dev/null | head -n 2 | tr -d '\r' | tr '\n' ' ' || true)
  [[ "$got" == "$want" ]] || fail "seed $*: config.ini has '$got', not '$want'"
}
default_origins=$(grep -a '^;origins=' "$dir/msi-stage/config.default.ini" | head -n 1 | tr -d '\r')
seed_case 0 ";port=9123 origins= " "port=" "origins="
seed_case 0 "port=9300 origins= " "port=9300"
seed_case 0 "port=9300 origins=https://a.example http://127.0.0.1:* " "port=9300" "origins=https://a.example http://127.0.0.1:*"
seed_case 1 "" "port=0"
seed_case 1 "" "port=9x"
seed_case 1 "" "port=65536"
rm -rf "$WINEPREFIX/drive_c/qal-seed"
[[ -n "$default_origins" ]] || fail "config.default.ini has no commented origins line"

serial=MSI$RANDOM pin=$RANDOM$RANDOM
w "$win_pf\\qal-softtoken.exe" --store "$win_pf\\SKF_APP.tokens" init --serial "$serial" --manufacturer HSIC \
  --pin "$pin" >/dev/null || fail "qal-softtoken init failed"

# ---- 3. config.ini edited ----
timeout 60 node "$root/tests/msi/cer-check.mjs" "$port" "$serial" "$pin" 20

step "config.ini edited, service restarted"
port=$(free_port)
comment="; edited by the deployment ($serial)"
sed -i "s/^;\?port=[0-9]*\r\$/port=$port\r/; \$a $comment\r" "$pf/config.ini"
grep -q "^port=$port" "$pf/config.ini" || fail "could not set the port in config.ini"
w sc stop qalservice >/dev/null
wait_state STOPPED
w sc start qalservice >/dev/null
wait_state RUNNING
timeout 60 node "$root/tests/msi/cer-check.mjs" "$port" "$serial" "$pin" 20

# ---- 4. upgrade ----
step "upgrade to $newer"
msi upgrade /i "$service_new" || fail "the upgrade failed"
expect_products "the upgrade"
grep -q "^port=$port" "$pf/config.ini" && grep -qF "$comment" "$pf/config.ini" ||
  fail "the upgrade did not keep config.ini: $(cat "$pf/config.ini" 2>&1)"
[[ ! -e "$pf/config.ini.keep" ]] || fail "the upgrade left config.ini.keep behind"
wait_state RUNNING
timeout 60 node "$root/tests/msi/cer-check.mjs" "$port" "$serial" "$pin" 20

step "a rebuild of $newer over $newer"
msi rebuild /i "$work/rebuild/qalservice-$newer-x64.msi" || fail "installing the rebuild failed"
expect_products "the rebuild"
grep -qF "$comment" "$pf/config.ini" || fail "the rebuild did not keep config.ini"
wait_state RUNNING

# ---- 5. downgrade ----
step "downgrade to $version refused"
if timeout 120 "$wine" msiexec /i "$service_old" /qn /l*v "$work/logs/downgrade.log"; then
  fail "installing $version over $newer succeeded"
fi
# wine's log ends an action with "Return value 1" on success and 0 on failure.
grep -aq 'LaunchConditions\. Return value 0\.' "$work/logs/downgrade.log" ||
  fail "the downgrade failed, but not on its launch condition (see $work/logs/downgrade.log)"
expect_products "the refused downgrade"
[[ "$(state)" == RUNNING ]] || fail "the service is $(state || true) after the refused downgrade"

# ---- 6. uninstall ----
step "uninstall"
msi uninstall-service /x "$service_new" || fail "uninstalling the service failed"
msi uninstall-token /x "$token_msi" || fail "uninstalling the software token failed"
! key_exists "$service_key" || fail "the service key is left: $service_key"
! key_exists "$source_key" || fail "the event source is left: $source_key"
[[ -z "$(products)" ]] || fail "products left: $(products)"
left=$(cd "$pf" 2>/dev/null && find . -mindepth 1 ! -path './SKF_APP.tokens' ! -path './SKF_APP.tokens/*' | sort)
[[ -z "$left" ]] || fail "left under Program Files\\qalservice: $left"
rm -rf "$pf"

printf '\n== installers passed under wine in %d s\n' $((SECONDS - start))

#!/usr/bin/env bash
# The Windows stage: cross-builds into build-win/ (scripts/build-windows.sh) and
# runs, under wine64 in a fresh wine prefix inside the build folder:
#   1. the Windows test programs (the portable tests and the Win32 platform's),
#      then the installers (scripts/test-msi.sh, in a prefix of its own);
#   2. the parity test: qalservice.exe /console and the Linux build's service
#      side by side, the same requests, the same replies (tests/windows/);
#   3. the real service: /install, its states through "sc query", requests over
#      loopback, a custom control code (event 106), "sc stop", /uninstall; the
#      states and events it reported are read from wine's trace;
#   4. the software token's PIN counter with eight processes at once.
# Any failure ends the run with a non-zero exit. QAL_WINDOWS_BUILD_DIR sets the
# Windows build folder (default build-win/), QAL_BUILD_DIR the Linux one (build/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${QAL_WINDOWS_BUILD_DIR:-$root/build-win}
linux=${QAL_BUILD_DIR:-$root/build}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
source "$root/scripts/common.sh"
source "$root/scripts/stages.sh"
# Every program under wine runs with a time limit, so that a hang ends the
# stage; what it writes reaches the log without terminal control codes.
wine() { timeout -k 10 "${limit:-60}" "$wine" "$@" 2> >(strip_codes >&2) | strip_codes; }
failed=()
# run_stage NAME FUNCTION...: runs a stage (scripts/stages.sh), records NAME
# when it fails, and ends the stage's wine processes.
run_stage() {
  local name=$1
  shift
  stage "$name" "$@" || failed+=("$name")
  "$wineserver" -k 2>/dev/null || true
}

stage "Windows build" bash "$root/scripts/build-windows.sh" "$dir"
# Every program and DLL is built for address space randomisation with 64-bit
# entropy and no execution of data; the shipped ones carry a version resource,
# the service its manifest and message table, and imports no WinInet.
pe_stage() {
  local file flags types
  while read -r file; do
    flags=$(x86_64-w64-mingw32-objdump -p "$file" | awk '/^DllCharacteristics/ {on = 1; next} on && /^\t\t/ {print $1; next} {on = 0}' | sort | tr '\n' ' ')
    [[ "$flags" == "DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT " ]] || { echo "$file: DllCharacteristics $flags" >&2; return 1; }
  done < <(find "$dir/bin" "$dir/tests" -maxdepth 2 \( -name '*.exe' -o -name '*.dll' \))
  # Resource types in the .rsrc directory: 0x10 version, 0xb message table, 0x18 manifest.
  resource_types() { x86_64-w64-mingw32-objdump -p "$1" | awk '/Type Table/ {on = 1; next} on && /^0[0-9a-f]+   Entry: ID:/ {print $4} /Resources start/ {on = 0}' | tr -d ',' | sort | tr '\n' ' '; }
  for file in qalservice.exe qal-msi-config.exe qal-softtoken.exe qalsofttoken.dll; do
    types=$(resource_types "$dir/bin/$file")
    [[ "$types" == *0x000010* ]] || { echo "$file has no version resource: $types" >&2; return 1; }
  done
  types=$(resource_types "$dir/bin/qalservice.exe")
  [[ "$types" == "0x00000b 0x000010 0x000018 " ]] || { echo "qalservice.exe resources: $types" >&2; return 1; }
  ! x86_64-w64-mingw32-objdump -p "$dir/bin/qalservice.exe" | grep -qi 'DLL Name: WININET' ||
    { echo "qalservice.exe imports WinInet" >&2; return 1; }
  echo "every PE file randomised, without executable data; versions, manifest and message table in place"
}
stage "the PE files" pe_stage || failed+=("PE files")  # no wine here: run_stage would end a wineserver

stage "Linux build (for the parity test)" bash "$root/scripts/build.sh" "$linux"

# A prefix of its own, made anew.
make_prefix() {
  fresh_wine_prefix "$dir/wineprefix"
  # The build folder as drive D:, where the test programs run from: the Windows
  # build checks the folders of the libraries it loads from the drive's root
  # down, and the folders above the build (say /tmp, whose sticky bit wine does
  # not show) are then none of its business.
  ln -sfn "$dir" "$WINEPREFIX/dosdevices/d:"
}
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stage "fresh wine prefix" make_prefix
trap '"$wineserver" -k 2>/dev/null || true; summary_table_if_alone; end_stages' EXIT
summary_table_if_alone() { [[ -z "${stage_table_owner:-}" ]] || summary_table; }

# 1. Each test program, with the tests it leaves out and why.
declare -A skip=(
  [common_test]="EncipherText.AgreesWithTheOpensslTool"
  [device_test]="CGmDeviceBind.AGroupWritableLibraryAnswersLikeAMissingOne"
  [service_test]="CQalServiceTest.AConfigIniOthersCanWriteGivesTheDefaults"
  [http_test]="CWebServer.BindsTheLowSixteenBitsOfThePort"
  [softtoken_test]="PlantedFiles.LinksInTheStoreAreNotWrittenThrough:CommandTest.ImportAcceptsKeysFromTheOpenSslCommand"
  [service_exe_test]="ExecutableTest.ClientPackageCarriesTheBuildsVersion"
)
declare -A skip_reason=(
  [common_test]="it runs the openssl command of Linux"
  [device_test]="it sets POSIX mode bits; platform_win32_test checks the Windows ownership rules"
  [service_test]="it sets POSIX mode bits; platform_win32_test checks the Windows ownership rules"
  [http_test]="it holds the port bound while the server binds it by number, which needs SO_REUSEADDR on the server's socket, and libevent sets none on Windows"
  [softtoken_test]="wine 8 makes no symbolic links (CreateSymbolicLinkW does nothing) and shows a Unix link as a plain file; the import test runs the openssl command of Linux"
  [service_exe_test]="it reads the client's package files from the source tree, which the test drive (the build folder) does not hold"
)
# What a test program makes wine print that is no failure.
declare -A note=(
  [host_win32_test]="wine's service manager keeps no recovery after an error, service SID type or required privileges (levels 4 to 6): its /install cases say they go on without them (error 124)"
  [service_worker_test]="its crash cases make wine print \"Unhandled page fault ... starting debugger\" for each worker that crashes"
)
windows_tests=(common_test protocol_test base_test store_folder_test softtoken_test platform_win32_test host_win32_test
  device_test device_softtoken_test operations_test operations_e2e_test operations_refused_test worker_test service_test service_worker_test http_test
  service_exe_test load_test flood_test)
# The Linux test programs that do not run here, and why.
not_here=(
  "package_test: the Debian package (Linux only)"
  "service_exe_test's POSIX tests (tests/service/posix/): systemd mode, SIGINT, the idle service's context switches, other Unix users, mode bits"
  "flood_test's idle connections of a forked process (tests/load/posix/)"
  "http_test's descriptor-limit test (tests/http/posix/): POSIX descriptor limits"
  "library_loader_test, file_trust_test, platform_test: the POSIX platform's own (platform_win32_test is the Windows one)"
)
test_programs() {
  local name filter xml xmls=() status=0
  rm -rf "$dir/test-results" && mkdir -p "$dir/test-results"
  printf 'not run under wine: %s\n' "${not_here[@]}"
  for name in "${windows_tests[@]}"; do
    filter=${skip[$name]:+--gtest_filter=-${skip[$name]}}
    [[ -n "${skip[$name]:-}" ]] && echo "$name: leaves out ${skip[$name]}: ${skip_reason[$name]}"
    [[ -n "${note[$name]:-}" ]] && echo "$name: ${note[$name]}"
    xml=$dir/test-results/$name.xml
    xmls+=("$xml")
    if ! limit=300 wine "D:\\tests\\$name.exe" --gtest_brief=1 --gtest_output="xml:D:\\test-results\\$name.xml" \
      $filter; then
      echo "$name failed" >&2
      status=1
    fi
    echo "$name: $(gtest_counts "$xml")"
  done
  set_counts "$(gtest_counts "${xmls[@]}")"
  return "$status"
}
run_stage "Windows test programs under wine64" test_programs
run_stage "installers (scripts/test-msi.sh)" bash "$root/scripts/test-msi.sh" "$dir"
"$wineserver" -w

# 2. The same replies from both builds.
parity() {
  local rc=0
  QAL_WINDOWS_BIN=$dir/bin timeout -k 10 300 "$linux/tests/windows_parity_test" --gtest_brief=1 \
    --gtest_output="xml:$dir/test-results/parity.xml" 2> >(strip_codes >&2) | strip_codes || rc=$?
  set_counts "$(gtest_counts "$dir/test-results/parity.xml")"
  return "$rc"
}
run_stage "parity: the Windows and the Linux service answer alike" parity
"$wineserver" -w

# 3. The real service under wine's Service Control Manager.
# The service's folder is C:\qal-service\ in the prefix, so that the service
# checks the folders it trusts from C:\ down wherever the build folder lies
# (under /tmp, wine would show the sticky bit as a folder everyone can write).
svc=$WINEPREFIX/drive_c/qal-service
svc_win='C:\qal-service'
trace=$dir/wine-trace.log

# A loopback port that nothing listens on now, below the system's range of
# ephemeral ports (32768 and up on Linux), which the outgoing connections and
# port-0 listeners of other programs take from at any moment.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

# The STATE word that "sc query" prints for the service ("" when it has none).
sc_state() { wine sc.exe query qalservice 2>/dev/null | tr -d '\r' | awk '/STATE/ { print $4; exit }'; }

# Waits up to 30 s for the service to reach state $1; prints every state seen.
wait_state() {
  local want=$1 state last= deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    state=$(sc_state)
    [[ "$state" != "$last" ]] && { echo "sc query: ${state:-(no service)}"; last=$state; }
    [[ "$state" == "$want" ]] && return 0
    sleep 0.2
  done
  echo "the service did not reach $want within 30 s" >&2
  return 1
}

# One HTTP exchange over loopback; prints the reply's body.
http_get() {
  local port=$1 target=$2
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$target" >&3
  timeout 10 cat <&3 | sed '1,/^\r$/d'
  exec 3<&-
}

# What the service itself reported, from wine's trace: its threads are those
# that handle its controls and run its service thread; their SetServiceStatus
# calls carry the state (fourth field), their ReportEventW calls the event ID.
reported() {
  awk '
    function hex(text,   n, i, c) {
      n = 0; text = tolower(text); sub(/^0x/, "", text)
      for (i = 1; i <= length(text); ++i) { c = index("0123456789abcdef", substr(text, i, 1)); n = n * 16 + c - 1 }
      return n
    }
    { thread = substr($0, 1, index($0, ":") - 1) }
    /service_handle_control L"qalservice"|RegisterServiceCtrlHandlerExW L"qalservice"/ { mine[thread] = 1 }
    (thread in mine) && /:SetServiceStatus / { state = hex($4); if (state != last) { printf "state %d\n", state; last = state } }
    (thread in mine) && /ReportEventW/ { split($0, f, ","); printf "event %d\n", hex(f[4]) }
  ' "$trace"
}

# The service's registry values after /install, each what it should be where
# the service manager stores it. Wine's keeps only Type and Description: for
# the others the request must show in its trace (its service manager names
# the level it does not implement, and the recovery's reset period).
service_values() {
  local key='HKLM\SYSTEM\CurrentControlSet\Services\qalservice' name want request got
  while IFS='|' read -r name want request; do
    got=$(wine reg.exe query "$key" /v "$name" 2>/dev/null | tr -d '\r' |
      awk -v n="$name" '$1 == n {$1 = ""; sub(/^ +/, ""); print}' || true)
    if [[ -n "$got" ]]; then
      [[ "$got" == "$want" ]] || { echo "$name is $got, not $want" >&2; return 1; }
      echo "$name: $got"
    elif [[ -n "$request" ]] && grep -aqF "$request" "$trace"; then
      echo "$name: not kept by this service manager; requested ($request)"
    else
      echo "$name is missing and was not requested" >&2
      return 1
    fi
  done <<'EOF_VALUES'
Type|REG_DWORD 0x10|
Description|REG_SZ Lets web pages on this computer use a USB smart key (GM/T 0016 SKF) over a local HTTP port.|
FailureActions|REG_BINARY 8051010000000000000000000300000014000000010000008813000001000000881300000100000060EA0000|SERVICE_CONFIG_FAILURE_ACTIONS not implemented: period 86400
FailureActionsOnNonCrashFailures|REG_DWORD 0x1|level 4 not implemented
ServiceSidType|REG_DWORD 0x1|level 5 not implemented
RequiredPrivileges|REG_MULTI_SZ SeChangeNotifyPrivilege\0SeCreateGlobalPrivilege|level 6 not implemented
EOF_VALUES
}

service_stage() {
  rm -rf "$svc" && mkdir -p "$svc"
  cp "$dir/bin/qalservice.exe" "$svc/"
  for vendor in SKF_APP SmartCTCAPIHID MRVCACsp11_3000GM; do cp "$dir/bin/qalsofttoken.dll" "$svc/$vendor.dll"; done
  wine "$dir/bin/qal-softtoken.exe" --store "$svc_win\\SKF_APP.tokens" init --serial QALSVC0001 >/dev/null
  local port
  port=$(free_port)
  printf '[setting]\r\nport=%s\r\nhost=127.0.0.1\r\n' "$port" > "$svc/config.ini"
  "$wineserver" -w

  # A wineserver that stays, and a first program that starts wine's service
  # manager with the trace going to the file: the services it starts write there too.
  "$wineserver" -p
  WINEDEBUG=+service wine sc.exe query qalservice >/dev/null 2>"$trace" || true

  wine "$svc_win\\qalservice.exe" /install 2>&1 || { echo "/install failed" >&2; return 1; }
  wait_state RUNNING
  service_values
  local body
  body=$(http_get "$port" /cer)
  echo "GET /cer: $body"
  [[ "$body" == 'callback({message:"'*'"});' ]] || { echo "no JSONP line from the service" >&2; return 1; }
  wine "$dir/tests/qal-service-control.exe" qalservice 200
  wine sc.exe stop qalservice >/dev/null
  wait_state STOPPED
  wine "$svc_win\\qalservice.exe" /uninstall 2>&1 || { echo "/uninstall failed" >&2; return 1; }
  if wine sc.exe query qalservice >/dev/null 2>&1; then echo "the service is still installed" >&2; return 1; fi

  # START_PENDING, RUNNING, STOP_PENDING, STOPPED; events 105 (started),
  # 106 (the custom control), 108 (stopped).
  local seen expected
  seen=$(reported | tr '\n' ' ')
  expected="state 2 event 105 state 4 event 106 state 3 event 108 state 1 "
  echo "reported: $seen"
  [[ "$seen" == "$expected" ]] || { echo "expected: $expected" >&2; return 1; }
}
run_stage "the service under wine's Service Control Manager" service_stage

# 3b. Another program holds the configured port first: the service's start
# fails with its own exit code (ERROR_SERVICE_SPECIFIC_ERROR, 1066, and 112)
# and an error entry (event 112), never having reported running, and its port
# is not shared.
squatter_stage() {
  local port out=$dir/squatter.out state pid
  "$wineserver" -p
  WINEDEBUG=+service wine sc.exe query qalservice >/dev/null 2>"$trace" || true
  # Until the squatter holds its port or has ended: a port that another
  # program bound after free_port looked at it (another test's, say) is given
  # up for the next.
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    wine "$dir/tests/qal-port-squatter.exe" "$port" >"$out" 2>&1 &
    pid=$!
    while ! grep -q holding "$out" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    grep -q holding "$out" && break
    wait "$pid" || true
  done
  grep -q holding "$out" || { echo "the squatter did not take port $port: $(cat "$out")" >&2; return 1; }
  printf '[setting]\r\nport=%s\r\nhost=127.0.0.1\r\n' "$port" > "$svc/config.ini"
  wine "$svc_win\\qalservice.exe" /install 2>&1 || true
  local codes= deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    state=$(wine sc.exe query qalservice 2>/dev/null | tr -d '\r')
    codes=$(awk '$1 == "STATE" {s = $4} $1 == "WIN32_EXIT_CODE" {w = $3} $1 == "SERVICE_EXIT_CODE" {e = $3}
      END {print s, w, e}' <<<"$state")
    [[ "$codes" == "STOPPED 1066 112" ]] && break
    sleep 0.2
  done
  echo "sc query: state, exit code, service exit code: $codes"
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || true  # ends the squatter
  wait "$pid" || true
  wine "$svc_win\\qalservice.exe" /uninstall 2>&1 || true
  [[ "$codes" == "STOPPED 1066 112" ]] || { echo "expected: STOPPED 1066 112" >&2; return 1; }
  reported | grep -qx 'event 112' || { echo "no event 112 reported: $(reported | tr '\n' ' ')" >&2; return 1; }
  # The port is bound before running is reported: a service that cannot listen never reports it.
  ! reported | grep -qx 'state 4' || { echo "reported RUNNING without a listener: $(reported | tr '\n' ' ')" >&2; return 1; }
}
run_stage "the service when another program holds its port" squatter_stage

# 4. Wrong PINs tried by several processes at once: each attempt counts, as
# LockFileEx serialises them (a lost update would leave more retries).
token_stage() {
  local store=$WINEPREFIX/drive_c/qal-race pids=() shown
  rm -rf "$store"
  wine "$dir/bin/qal-softtoken.exe" --store 'C:\qal-race' init --serial RACE0001 --retries 12 >/dev/null
  for _ in $(seq 8); do
    wine "$dir/bin/qal-softtoken.exe" --store 'C:\qal-race' verify --serial RACE0001 --pin 99999999 \
      >/dev/null 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done  # each exits non-zero: a wrong PIN
  shown=$(wine "$dir/bin/qal-softtoken.exe" --store 'C:\qal-race' show --serial RACE0001 | tr -d '\r' |
    sed -n 's/^ *retries left: //p')
  echo "retries left: $shown (of 12, after 8 wrong PINs)"
  [[ "$shown" == 4 ]]
}
run_stage "software token: PIN attempts from eight processes at once all count" token_stage

if ((${#failed[@]})); then
  echo "Windows stage failed: ${failed[*]}" >&2
  exit 1
fi
printf '\n== Windows stage passed in %d s\n' "$SECONDS"

#!/usr/bin/env bash
# Makes the Windows installers from a Windows build (scripts/build-windows.sh):
#   <build>/qalservice-<version>-x64.msi     the service (qalservice.exe, config.ini, README)
#   <build>/qalsofttoken-<version>-x64.msi   the software token, for test desktops only
# scripts/test-msi.sh checks them under wine.
# Usage: bash scripts/package-windows.sh [BUILD] [--version X.Y.Z] [--out DIR]
#   BUILD defaults to build-win/; the version to the project's, as X.Y.0; the
#   installers go to DIR (default: BUILD).
# With QAL_SIGN_PFX set (and QAL_SIGN_PASSWORD, QAL_SIGN_TSA: scripts/sign-windows.sh),
# the programs and the DLL are signed before they go into the installers, and
# each installer once it is complete; without it nothing is signed.
# Needs wixl, msitools and the mingw-w64 binutils (installed through scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$root/build-win
version=
out=
while (($#)); do
  case "$1" in
    --version) version=${2:?--version needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -*) echo "package-windows: unknown option $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
if [[ -z "$version" ]]; then
  version=$(sed -n 's/^project(qalservice VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  [[ "$version" == *.*.* ]] || version=$version.0
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package-windows: version $version is not X.Y.Z" >&2; exit 2; }

[[ -d "$dir" ]] || { echo "package-windows: no build folder $dir; run scripts/build-windows.sh first" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
out=$(mkdir -p "${out:-$dir}" && cd "${out:-$dir}" && pwd)
bash "$root/scripts/setup.sh" "$root/scripts/packages-msi.txt" >/dev/null
bin=$dir/bin
for file in qalservice.exe qal-msi-config.exe qalsofttoken.dll qal-softtoken.exe; do
  [[ -f "$bin/$file" ]] || { echo "package-windows: $bin/$file is missing; run scripts/build-windows.sh first" >&2; exit 1; }
done

# What the installers hold, staged: the programs without their debugging
# information and symbols (the build keeps them), the texts with Windows line ends.
stage=$dir/msi-stage
rm -rf "$stage" && mkdir -p "$stage/bin"
for file in qalservice.exe qal-msi-config.exe qalsofttoken.dll qal-softtoken.exe; do
  x86_64-w64-mingw32-strip -o "$stage/bin/$file" "$bin/$file"
done
sign() { [[ -z "${QAL_SIGN_PFX:-}" ]] || bash "$root/scripts/sign-windows.sh" "$@" >/dev/null; }
sign "$stage"/bin/*.exe "$stage"/bin/*.dll
sed 's/$/\r/' "$root/packaging/windows/config.ini" > "$stage/config.default.ini"
# The README for the administrator: the project's, then the Windows notes
# (deployment, config.ini, vendor libraries).
cat "$root/README.md" - "$root/docs/windows.md" <<<'' | sed 's/$/\r/' > "$stage/README.txt"

# wixl numbers the custom steps its own way; Windows Installer wants the older
# product removed between InstallValidate and InstallInitialize, the config.ini
# mark made before that, and config.ini handled around the file steps.
# wixl also drops the rollback and commit kinds of custom steps: config.ini's
# undo (UnseedConfig, an EXE named by a property, 0x32) is made a rollback
# step and CommitConfig (an EXE from an installed file, 0x12) a commit step
# (0x500 and 0x600 beside deferred 0x400; failure ignored 0x40, without
# impersonation 0x800).
order_steps() {
  msibuild "$1" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1410 WHERE Action='SetKeepCommand'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1420 WHERE Action='KeepConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1450 WHERE Action='RemoveExistingProducts'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=3490 WHERE Action='DropConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=4005 WHERE Action='UnseedConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=4010 WHERE Action='SeedConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=4015 WHERE Action='CommitConfig'" \
    -q "UPDATE CustomAction SET Type=$((0x800 | 0x500 | 0x40 | 0x32)) WHERE Action='UnseedConfig'" \
    -q "UPDATE CustomAction SET Type=$((0x800 | 0x600 | 0x40 | 0x12)) WHERE Action='CommitConfig'" \
    -q "UPDATE Property SET Value='WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;PORT;ORIGINS' WHERE Property='SecureCustomProperties'"
}

# What wixl cannot say of the service, as Windows Installer 5 tables that
# MsiConfigureServices applies after InstallServices (at installation and
# repair, event 1 + 4): the service SID type unrestricted (ConfigType 3), the
# required privileges (4), recovery after a stop with an error too (2), and
# the recovery actions: restart after 5 s twice, then every 60 s, the count
# reset after a day. The same as "qalservice.exe /install" sets.
service_config() {
  msibuild "$1" \
    -q "CREATE TABLE \`MsiServiceConfig\` (\`MsiServiceConfig\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL, \`Event\` SHORT NOT NULL, \`ConfigType\` LONG NOT NULL, \`Argument\` LONGCHAR, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`MsiServiceConfig\`)" \
    -q "INSERT INTO MsiServiceConfig (MsiServiceConfig, Name, Event, ConfigType, Argument, Component_) VALUES ('ServiceSidType', 'qalservice', 5, 3, '1', 'Service')" \
    -q "INSERT INTO MsiServiceConfig (MsiServiceConfig, Name, Event, ConfigType, Argument, Component_) VALUES ('ServicePrivileges', 'qalservice', 5, 4, 'SeChangeNotifyPrivilege[~]SeCreateGlobalPrivilege', 'Service')" \
    -q "INSERT INTO MsiServiceConfig (MsiServiceConfig, Name, Event, ConfigType, Argument, Component_) VALUES ('ServiceFailureFlag', 'qalservice', 5, 2, '1', 'Service')" \
    -q "CREATE TABLE \`MsiServiceConfigFailureActions\` (\`MsiServiceConfigFailureActions\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL, \`Event\` SHORT NOT NULL, \`ResetPeriod\` LONG, \`RebootMessage\` LONGCHAR, \`Command\` LONGCHAR, \`Actions\` LONGCHAR, \`DelayActions\` LONGCHAR, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`MsiServiceConfigFailureActions\`)" \
    -q "INSERT INTO MsiServiceConfigFailureActions (MsiServiceConfigFailureActions, Name, Event, ResetPeriod, Actions, DelayActions, Component_) VALUES ('ServiceRecovery', 'qalservice', 5, 86400, '1[~]1[~]1', '5000[~]5000[~]60000', 'Service')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('MsiConfigureServices', 'VersionMsi >= \"5.00\"', 5850)"
}

# A rebuild of the same version replaces the installed one too, instead of
# being installed beside it as a second product that shares its files: the
# upgrade row takes the version itself (migrate features 1 + VersionMaxInclusive
# 0x200), which wixl's MajorUpgrade cannot say. Attributes is part of the
# table's key, so the row is made anew.
same_version_upgrades() {
  local code
  code=$(msiinfo export "$1" Upgrade | awk -F'\t' '$NF ~ /^WIX_UPGRADE_DETECTED/ {print $1}')
  [[ -n "$code" ]] || { echo "package-windows: $1 has no upgrade row" >&2; exit 1; }
  msibuild "$1" -q "DELETE FROM Upgrade WHERE ActionProperty='WIX_UPGRADE_DETECTED'" \
    -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
}

service_msi=$out/qalservice-$version-x64.msi
token_msi=$out/qalsofttoken-$version-x64.msi
# wixl looks file sources up below the folder it runs in, and takes no absolute ones.
cd "$dir"
wixl -a x64 -D Version="$version" -D BinDir=msi-stage/bin -D StageDir=msi-stage \
  -o "$service_msi" "$root/packaging/windows/qalservice.wxs"
order_steps "$service_msi"
service_config "$service_msi"
same_version_upgrades "$service_msi"
# wixl writes Type="expandable" as a plain string; "#%" makes the value
# REG_EXPAND_SZ, as "qalservice.exe /install" writes it.
msibuild "$service_msi" \
  -q "UPDATE Registry SET Value='#%[#qalservice.exe]' WHERE Name='EventMessageFile'"
wixl -a x64 -D Version="$version" -D BinDir=msi-stage/bin -o "$token_msi" "$root/packaging/windows/qalsofttoken.wxs"
msibuild "$token_msi" -q "UPDATE InstallExecuteSequence SET Sequence=1450 WHERE Action='RemoveExistingProducts'" \
  -q "UPDATE InstallExecuteSequence SET Sequence=1510 WHERE Action='SetStartCommand'"
same_version_upgrades "$token_msi"
# Signed last: any later change of an MSI would break its signature.
sign "$service_msi" "$token_msi"
echo "package-windows: $service_msi"
echo "package-windows: $token_msi"

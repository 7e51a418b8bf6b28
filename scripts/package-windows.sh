#!/usr/bin/env bash
# Makes the Windows installers from a Windows build (scripts/build-windows.sh):
#   <build>/qalservice-<version>-x64.msi     the service (qalservice.exe, config.ini, README)
#   <build>/qalsofttoken-<version>-x64.msi   the software token, for test desktops only
# Usage: bash scripts/package-windows.sh [BUILD] [--version X.Y.Z]
#   BUILD defaults to build-win/; the version to the project's, as X.Y.0.
# Needs wixl and msitools (installed through scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$root/build-win
version=
while (($#)); do
  case "$1" in
    --version) version=${2:?--version needs a value}; shift 2 ;;
    -*) echo "package-windows: unknown option $1" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
if [[ -z "$version" ]]; then
  version=$(sed -n 's/^project(qalservice VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  [[ "$version" == *.*.* ]] || version=$version.0
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package-windows: version $version is not X.Y.Z" >&2; exit 2; }

bash "$root/scripts/setup.sh" "$root/scripts/packages-msi.txt" >/dev/null
bin=$dir/bin
for file in qalservice.exe qal-msi-config.exe qalsofttoken.dll qal-softtoken.exe; do
  [[ -f "$bin/$file" ]] || { echo "package-windows: $bin/$file is missing; run scripts/build-windows.sh first" >&2; exit 1; }
done

# The files that the installers take from outside the build: Windows line ends.
stage=$dir/msi-stage
rm -rf "$stage" && mkdir -p "$stage"
sed 's/$/\r/' "$root/packaging/windows/config.ini" > "$stage/config.default.ini"
sed 's/$/\r/' "$root/README.md" > "$stage/README.txt"

# wixl numbers the custom steps its own way; Windows Installer wants the older
# product removed between InstallValidate and InstallInitialize, the config.ini
# mark made before that, and config.ini handled around the file steps.
order_steps() {
  msibuild "$1" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1410 WHERE Action='SetKeepCommand'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1420 WHERE Action='KeepConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=1450 WHERE Action='RemoveExistingProducts'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=3490 WHERE Action='DropConfig'" \
    -q "UPDATE InstallExecuteSequence SET Sequence=4010 WHERE Action='SeedConfig'"
}

service_msi=$dir/qalservice-$version-x64.msi
token_msi=$dir/qalsofttoken-$version-x64.msi
wixl -a x64 -D Version="$version" -D BinDir="$bin" -D StageDir="$stage" \
  -o "$service_msi" "$root/packaging/windows/qalservice.wxs"
order_steps "$service_msi"
wixl -a x64 -D Version="$version" -D BinDir="$bin" -o "$token_msi" "$root/packaging/windows/qalsofttoken.wxs"
msibuild "$token_msi" -q "UPDATE InstallExecuteSequence SET Sequence=1450 WHERE Action='RemoveExistingProducts'"
echo "package-windows: $service_msi"
echo "package-windows: $token_msi"

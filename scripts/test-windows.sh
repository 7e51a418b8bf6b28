#!/usr/bin/env bash
# The Windows stage: cross-builds into build-win/ (scripts/build-windows.sh) and
# runs the Windows test programs under wine64, in a fresh wine prefix inside the
# build folder. Any failing test ends the run with a non-zero exit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${QAL_WINDOWS_BUILD_DIR:-$root/build-win}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
step() { printf '\n== %s\n' "$*"; }

step "Windows build"
bash "$root/scripts/build-windows.sh" "$dir"

# A prefix of its own, made anew: wineboot -i sets it up, and its wineserver must
# be gone before anything else runs in it (an install started while the first
# wineserver is still up fails).
step "fresh wine prefix"
export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
start=$SECONDS
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
echo "prefix ready in $((SECONDS - start)) s"
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# Each test program with the tests it leaves out: those that run Linux tools.
declare -A skip=(
  [common_test]="EncipherText.AgreesWithTheOpensslTool"
  [platform_test]=""
)
failed=()
for name in common_test platform_test; do
  step "$name under wine64"
  filter=${skip[$name]:+--gtest_filter=-${skip[$name]}}
  if ! "$wine" "$dir/tests/$name.exe" --gtest_brief=1 $filter; then failed+=("$name"); fi
done
bash "$root/scripts/test-msi.sh" "$dir" || failed+=("installers (scripts/test-msi.sh)")

"$wineserver" -k 2>/dev/null || true
if ((${#failed[@]})); then
  echo "Windows tests failed: ${failed[*]}" >&2
  exit 1
fi
printf '\n== Windows tests passed\n'

#!/usr/bin/env bash
# Checks the product code's names against the project's rules (.clang-tidy:
# readability-identifier-naming) with clang-tidy 14: the portable and POSIX
# files through the Linux build's compile commands (build/, made first when it
# is missing), and the Win32 files through the Windows build's (build-win/),
# when that build is there (an empty WINDOWS_BUILD leaves them out). Any name
# that breaks a rule fails the run.
# Usage: bash scripts/tidy.sh [LINUX_BUILD [WINDOWS_BUILD]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux=${1:-$root/build}
windows=${2-$root/build-win}
folders=(base platform host crypto common protocol device operations worker http service softtoken)
cd "$root"

# The compile commands of a unity build (the default) name its batch files
# (Unity/unity_N_cxx.cxx), each including some of a target's sources: clang-tidy
# gets one entry per source, with its batch's command, in <build>/tidy/.
per_file_commands() {
  mkdir -p "$1/tidy"
  python3 - "$1/compile_commands.json" "$1/tidy/compile_commands.json" <<'EOF'
import json, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    if not re.search(r'/Unity/unity_[0-9]+_cxx\.cxx$', entry['file']):
        entries.append(entry)
        continue
    for line in open(entry['file']):
        included = re.match(r'#include "(.+)"', line)
        if included:
            source = included.group(1)
            entries.append(dict(entry, file=source, command=entry['command'].replace(entry['file'], source)))
json.dump(entries, open(sys.argv[2], 'w'), indent=1)
EOF
}

[[ -f "$linux/compile_commands.json" ]] || bash "$root/scripts/build.sh" "$linux"
per_file_commands "$linux"
mapfile -t posix_files < <(git ls-files "${folders[@]/%//*.cpp}" | grep -v '/win32/')
run-clang-tidy-14 -p "$linux/tidy" -quiet -j"$(nproc)" "${posix_files[@]}" >"$linux/tidy.log" 2>&1 ||
  { grep -a 'error:' "$linux/tidy.log" | sort -u; echo "tidy: names break the rules (see $linux/tidy.log)" >&2; exit 1; }
echo "tidy: ${#posix_files[@]} portable and POSIX files follow the naming rules"

if [[ -f "$windows/compile_commands.json" ]]; then
  # clang reads the mingw-w64 C++ headers, with its own built-in headers in
  # place of gcc's (their intrinsics are gcc's own).
  cxx=/usr/bin/x86_64-w64-mingw32-g++-posix
  extra=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ --extra-arg=-nostdlibinc)
  while read -r inc; do extra+=("--extra-arg=-isystem$inc"); done < <(
    echo | "$cxx" -E -x c++ - -v 2>&1 | sed -n '/#include <...> search starts here/,/End of search list/p' |
      sed -n 's/^ //p' | grep -v '/gcc/x86_64-w64-mingw32/[^/]*/include\(-fixed\)\?$')
  per_file_commands "$windows"
  mapfile -t win32_files < <(git ls-files "${folders[@]/%//win32/*.cpp}")
  clang-tidy-14 -p "$windows/tidy" --quiet "${extra[@]}" "${win32_files[@]}" >"$windows/tidy.log" 2>&1 ||
    { grep -a 'error:' "$windows/tidy.log" | sort -u; echo "tidy: names break the rules (see $windows/tidy.log)" >&2; exit 1; }
  echo "tidy: ${#win32_files[@]} Win32 files follow the naming rules"
fi

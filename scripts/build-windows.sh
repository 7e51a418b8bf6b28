#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build-win/ (or the folder
# given as $1, with any further arguments passed to cmake):
#   <build>/bin/    qalservice.exe, qal-msi-config.exe, qalsofttoken.dll, qal-softtoken.exe
#   <build>/tests/  the test programs, and in tests/skf/ the scripted test SKF DLLs
# Everything is linked statically: the programs need only Windows' own DLLs.
#
# Installs the packages of scripts/packages-windows.txt (mingw-w64, wine64, ...)
# through scripts/setup.sh, and builds the dependencies from Debian's source
# packages into <build>/deps/ (scripts/build-windows-deps.sh), once per version.
# QAL_JOBS sets the number of parallel compile jobs (default: the number of CPUs).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build-win}
shift || true
# cmake is handed paths inside the folder, so a relative folder is made absolute first.
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
jobs=${QAL_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh" "$root/scripts/packages-windows.txt"
QAL_JOBS=$jobs bash "$root/scripts/build-windows-deps.sh" "$dir/deps"

# The dependencies are found through their pkg-config files and CMake packages.
prefixes=()
for name in libevent jsoncpp cryptopp openssl googletest; do prefixes+=("$dir/deps/$name"); done
pc_path=$(printf '%s/lib/pkgconfig:' "${prefixes[@]}")
root_path=$(IFS=';'; echo "${prefixes[*]}")

export PKG_CONFIG_LIBDIR=${pc_path%:} PKG_CONFIG_PATH=
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_FIND_ROOT_PATH="$root_path" \
  -DOPENSSL_ROOT_DIR="$dir/deps/openssl" -DQAL_BUILD_BENCH=OFF "$@" >/dev/null
# What builds for Windows: the service, the installer's helper
# (qal-msi-config.exe), the software token and its command, the portable tests
# and the Win32 platform's own with their helpers.
targets=(qalservice qal-msi-config qalsofttoken qal-softtoken common_test protocol_test base_test store_folder_test softtoken_test platform_win32_test host_win32_test
  device_test device_softtoken_test operations_test operations_e2e_test operations_refused_test worker_test service_test service_worker_test http_test
  service_exe_test load_test flood_test qal-test-service qal-service-control
  qal-port-squatter)
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

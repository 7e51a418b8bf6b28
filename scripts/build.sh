#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $1, with
# any further arguments passed to cmake). Programs and the token library land in <build>/bin.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"

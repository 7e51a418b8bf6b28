#!/usr/bin/env bash
# Builds the project and runs every test. Any failure ends the run with a non-zero exit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

echo "== build"
bash "$root/scripts/build.sh" "$root/build"

echo "== unit, integration and end-to-end tests"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

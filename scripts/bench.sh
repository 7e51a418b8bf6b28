#!/bin/bash
# Builds and runs the benchmarks (not part of the tests): the qal-bench table,
# the cost of the "getsig" signature check (qal-sigcheck) and the callgrind
# count of instructions per "/cer" request.
#   bash scripts/bench.sh [build folder, default build-bench] [qal-bench options...]
# in any order: every "--name value" pair goes to qal-bench, the one other
# argument names the build folder. QAL_JOBS sets the parallel compile jobs
# (default: the number of CPUs).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=build-bench
BENCH_ARGS=()
while (($#)); do
  case "$1" in
    --*)
      BENCH_ARGS+=("$1")
      if (($# >= 2)); then BENCH_ARGS+=("$2"); shift; fi
      shift ;;
    *)
      BUILD=$1
      shift ;;
  esac
done
case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"${QAL_JOBS:-$(nproc)}" --target qal-bench qal-cer-count qal-sigcheck qalsofttoken qal-softtoken >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
"$BUILD/bin/qal-bench" "${BENCH_ARGS[@]}"
echo
"$BUILD/bin/qal-sigcheck"

# Instructions per request: the difference between runs of 1010 and 10
# requests, divided by 1000, so that start-up and the first request's set-up
# drop out; rounded to tens, because the token library's start-up (a random
# handle base) moves each run's total by some hundred instructions. Two
# rounds show that the count repeats.
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed: no instruction counts"
  exit 0
fi
count() {  # kind requests -> total instructions
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$BUILD/bin/qal-cer-count" "$1" "$2" >/dev/null 2>&1
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
  rm -f "$out"
}
echo
printf '%-16s %18s %18s\n' "/cer request" "instr/request #1" "instr/request #2"
for kind in customstr undecipherable usbkey; do
  row=()
  for round in 1 2; do
    small=$(count "$kind" 10)
    large=$(count "$kind" 1010)
    row+=($(( (large - small + 5000) / 10000 * 10 )))
  done
  printf '%-16s %18s %18s\n' "$kind" "${row[0]}" "${row[1]}"
done

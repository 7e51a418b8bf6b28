#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a bounded time (FUZZ_SECONDS, default 20) from the seed corpus in fuzz/corpus.
# A crash leaves its input in build-fuzz/findings/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$root/build-fuzz
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQAL_BUILD_FUZZ=ON -DQAL_BUILD_TESTS=OFF -DQAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers >/dev/null
mkdir -p "$dir/findings"
status=0
ok=0 total=0
for target in "$dir"/fuzz/fuzz_*; do
  name=$(basename "$target")
  total=$((total + 1))
  seeds=$root/fuzz/corpus/${name#fuzz_}
  work=$dir/corpus/${name#fuzz_}
  mkdir -p "$work"
  if ! "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/findings/$name-" -print_final_stats=1 "$work" "$seeds" \
      > "$dir/$name.log" 2>&1; then
    echo "fuzz: $name found a fault; see $dir/$name.log and $dir/findings/" >&2
    tail -n 40 "$dir/$name.log" >&2
    status=1
    continue
  fi
  # libFuzzer's final statistics: executions in total and per second.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$name.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/$name.log" | tail -n 1)
  ok=$((ok + 1))
  echo "fuzz: $name ok: ${runs:-?} executions in ${seconds} s (${rate:-?}/s), no fault"
done
((status == 0)) && echo "fuzz: all targets ok"
# The line of the calling stage (scripts/stages.sh).
if [[ -n "${QAL_STAGE_TABLE:-}" ]]; then
  printf '%d of %d targets without a fault, %d s each' "$ok" "$total" "$seconds" > "$QAL_STAGE_TABLE.counts"
fi
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a bounded time (FUZZ_SECONDS, default 20) from the seed corpus in fuzz/corpus,
# as many at once as there are cores.
# A crash leaves its input in build-fuzz/findings/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$root/build-fuzz
seconds=${FUZZ_SECONDS:-20}
# Line tables only (-g1): all a finding's stack needs.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQAL_BUILD_FUZZ=ON -DQAL_BUILD_TESTS=OFF -DQAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers >/dev/null
mkdir -p "$dir/findings"

# One target for its time; its exit status goes to <log>.rc. Each target runs
# on one core, so as many run at once as there are cores: the time each one
# gets stays the same, the stage's time shrinks.
fuzz_one() {
  local target=$1 name rc=0
  name=$(basename "$target")
  local seeds=$root/fuzz/corpus/${name#fuzz_} work=$dir/corpus/${name#fuzz_}
  mkdir -p "$work"
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/findings/$name-" -print_final_stats=1 "$work" "$seeds" \
    > "$dir/$name.log" 2>&1 || rc=$?
  echo "$rc" > "$dir/$name.log.rc"
}
parallel=$(nproc)
rm -f "$dir"/fuzz_*.log.rc
targets=("$dir"/fuzz/fuzz_*)
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then wait -n || true; running=$((running - 1)); fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

status=0
ok=0 total=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  total=$((total + 1))
  if [[ "$(cat "$dir/$name.log.rc" 2>/dev/null)" != 0 ]]; then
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

#!/usr/bin/env bash
# Repeats the start/stop and thread-handover tests under load, to find what
# only fails now and then. Not a CI stage: run it before a change to the
# service's threads is closed. On two cores (taskset -c 0,1) loaded by
# stress-ng --cpu 8 on the same cores, it runs:
#   1. each start/stop and thread-handover test 2,000 times in its own process
#      (--gtest_repeat), in the ASan build (build-asan/, built here);
#   2. with QAL_STRESS_SUITE=1 also the whole suite, plain and ASan, 20 times
#      over (ctest --repeat until-fail:20), leaving out the package and
#      browser tests.
# QAL_STRESS_REPEAT sets the repeats of step 1, QAL_STRESS_CORES the cores.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=${QAL_STRESS_CORES:-0,1}
repeat=${QAL_STRESS_REPEAT:-2000}
source "$root/scripts/stages.sh"

bash "$root/scripts/setup.sh" "$root/scripts/packages-stress.txt"
bash "$root/scripts/build.sh" "$root/build-asan" -DQAL_SANITIZE=address -DQAL_BUILD_BENCH=OFF

taskset -c "$cores" stress-ng --cpu 8 --timeout 6h --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true; end_stages' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Program and filter of each group of tests that start and stop threads.
groups=(
  "service_test ServiceBaseTest.*"
  "service_test CQalServiceTest.*"
  "http_test CWebServer.*Start*:CWebServer.*Stop*:CWebServer.*Thread*:CWebServer.Notice*"
)
repeat_group() {
  local program=$1 filter=$2 log=$root/build-asan/stress-$1-${2%%.*}.log
  taskset -c "$cores" "$root/build-asan/tests/$program" --gtest_filter="$filter" --gtest_repeat="$repeat" \
    --gtest_brief=1 > "$log" 2>&1 || { grep -a -B2 -A15 'Failure\|ERROR' "$log" | head -n 80 >&2; return 1; }
  set_counts "$(grep -ac '^\[  PASSED  \]' "$log") of $repeat repeats passed"
}
status=0
for group in "${groups[@]}"; do
  read -r program filter <<< "$group"
  stage "$program $filter under load" repeat_group "$program" "$filter" || status=1
done

suite() {
  local dir=$1 junit=$1/stress-junit.xml
  taskset -c "$cores" ctest --test-dir "$dir" -j2 --timeout 900 --repeat until-fail:20 -LE 'browser|package' \
    --output-junit "$junit" > "$dir/stress-ctest.log" 2>&1 || { grep -a 'Failed\|\*\*\*' "$dir/stress-ctest.log" >&2; return 1; }
  set_counts "$(ctest_counts "$junit"), 20 repeats each"
}
if [[ "${QAL_STRESS_SUITE:-}" == 1 ]]; then
  bash "$root/scripts/build.sh" "$root/build"
  stage "whole suite 20 times under load" suite "$root/build" || status=1
  stage "whole suite 20 times under load, ASan" suite "$root/build-asan" || status=1
fi
summary_table
exit $status

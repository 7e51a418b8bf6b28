#!/usr/bin/env bash
# Builds the project and runs every test:
#   1. the whole suite on the normal build (build/), then the naming rules of the
#      product code (scripts/tidy.sh; the Win32 files too when build-win/ is there);
#   2. the whole suite again under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/);
#   3. the threaded tests under ThreadSanitizer (build-tsan/);
#   4. each libFuzzer target for a bounded time (build-fuzz/, scripts/fuzz.sh);
#   5. the JavaScript client's unit tests and its tests in headless Chromium (client/test.sh);
#   6. the Windows build's tests under wine64, its parity with the Linux build and the real
#      service under wine's service manager (build-win/, scripts/test-windows.sh).
# Each stage ends with one line (its name, its counts, its time), and the run
# with a table of them all. Any failure or sanitizer report ends the run with
# a non-zero exit. QAL_QUICK=1 runs step 1 only (with the naming rules).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
source "$root/scripts/common.sh"
source "$root/scripts/stages.sh"
trap 'summary_table; end_stages' EXIT

# One run of a build's suite; the counts come from ctest's JUnit file.
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --output-junit "$dir/ctest-junit.xml" "$@" || {
    set_counts "$(ctest_counts "$dir/ctest-junit.xml")"
    return 1
  }
  set_counts "$(ctest_counts "$dir/ctest-junit.xml")"
}

stage "build" bash "$root/scripts/build.sh" "$root/build"

# The browser tests run in the last step, once client/test.sh has installed what they need.
stage "tests" run_ctest "$root/build" --timeout 300 -LE browser

stage "naming rules (clang-tidy)" bash "$root/scripts/tidy.sh" "$root/build"

[[ "${QAL_QUICK:-}" == 1 ]] && exit 0

stage "build under AddressSanitizer" \
  bash "$root/scripts/build.sh" "$root/build-asan" -DQAL_SANITIZE=address -DQAL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  run_ctest "$root/build-asan" --timeout 600 -LE 'browser|package'

tsan_tests=(common_test http_test service_test operations_test operations_e2e_test)
build_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAL_SANITIZE=thread \
    -DQAL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build-tsan" -j"$jobs" --target "${tsan_tests[@]}"
}
stage "build under ThreadSanitizer" build_tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  stage "threaded tests under ThreadSanitizer" \
  run_ctest "$root/build-tsan" --timeout 600 -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\\."

stage "fuzzing" bash "$root/scripts/fuzz.sh"

if [[ -f "$root/client/test.sh" ]]; then
  stage "JavaScript client and browser tests" bash "$root/client/test.sh" "$root/build"
fi

stage "Windows build under wine64" bash "$root/scripts/test-windows.sh"

printf '\n== all tests passed in %d s\n' "$SECONDS"

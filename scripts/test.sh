#!/usr/bin/env bash
# Builds the project and runs every test:
#   1. the whole suite on the normal build (build/), then the naming rules of the
#      product code (scripts/tidy.sh; the Win32 files too when build-win/ is there);
#   2. the whole suite again under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/);
#   3. the threaded tests under ThreadSanitizer (build-tsan/);
#   4. each libFuzzer target for a bounded time (build-fuzz/, scripts/fuzz.sh);
#   5. the JavaScript client's unit tests and its tests in headless Chromium (client/test.sh);
#   6. the Windows build's tests under wine64, its parity with the Linux build and the real
#      service under wine's service manager (build-win/, scripts/test-windows.sh); the
#      Windows tree is built beside steps 1 to 5, in the background at idle priority.
# Each stage ends with one line (its name, its counts, its time), and the run
# with a table of them all. Any failure or sanitizer report ends the run with
# a non-zero exit. QAL_QUICK=1 runs step 1 only (with the naming rules).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
source "$root/scripts/common.sh"
source "$root/scripts/stages.sh"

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

# The Windows build (scripts/build-windows.sh: its dependencies from Debian's
# source, then the cross build) needs nothing of the Linux stages, so it runs
# beside them, its output in build-win/background-build.log. Its packages and
# apt's source lists come first, at normal priority, and the tests wait for
# them (the package test runs dpkg, which must not meet another apt); the
# compiling then runs at idle priority, taking only the processor time the
# stages leave unused (tests waiting on sockets and child processes). The stage
# before the Windows stage waits for it and shows its output.
win_dir=$root/build-win
win_log=$win_dir/background-build.log
win_pid=
start_windows_build() {
  local idle=(nice -n 19)
  chrt -i 0 true 2>/dev/null && idle=(chrt -i 0)
  mkdir -p "$win_dir"
  rm -f "$win_dir/.packages-ready" "$win_dir/.background-status"
  (
    rc=0
    (
      set -e
      bash "$root/scripts/setup.sh" "$root/scripts/packages-windows.txt"
      bash "$root/scripts/build-windows-deps.sh" --sources
      touch "$win_dir/.packages-ready"
      "${idle[@]}" bash "$root/scripts/build-windows.sh" "$win_dir"
    ) || rc=$?
    echo "$rc $(date +%s)" > "$win_dir/.background-status"
  ) </dev/null >"$win_log" 2>&1 &
  win_pid=$!
  win_start=$(date +%s) win_start_at=$SECONDS
}
# Returns once the packages are in (or the background build has ended).
wait_windows_packages() {
  while [[ ! -e "$win_dir/.packages-ready" ]] && kill -0 "$win_pid" 2>/dev/null; do sleep 1; done
}
# The stage's command runs in a subshell, which cannot wait for the build: it
# watches for the status file the build leaves.
windows_build() {
  while [[ ! -e "$win_dir/.background-status" ]] && kill -0 "$win_pid" 2>/dev/null; do sleep 1; done
  cat "$win_log"
  local rc end
  read -r rc end < "$win_dir/.background-status" || rc=1 end=$(date +%s)
  set_counts "built in $((end - win_start)) s, started at $win_start_at s of the run"
  ((rc == 0))
}
# Ends the background build, and every process it started, if the run stops early.
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
stop_windows_build() { [[ -z "$win_pid" ]] || kill_tree "$win_pid"; }
trap 'stop_windows_build; summary_table; end_stages' EXIT
[[ "${QAL_QUICK:-}" == 1 ]] || start_windows_build

stage "build" bash "$root/scripts/build.sh" "$root/build"
[[ -z "$win_pid" ]] || wait_windows_packages

# The browser tests run in the last step, once client/test.sh has installed what they need.
stage "tests" run_ctest "$root/build" --timeout 300 -LE browser

# The Win32 files only when the Windows build is not being made beside (it
# may not be there yet, or be half remade).
tidy_windows=$win_dir
[[ -z "$win_pid" ]] || tidy_windows=
stage "naming rules (clang-tidy)" bash "$root/scripts/tidy.sh" "$root/build" "$tidy_windows"

[[ "${QAL_QUICK:-}" == 1 ]] && exit 0

# The sanitizer builds with -O1 (what the sanitizers' documentation advises)
# and line tables only (-g1: all their reports' stacks need), which halves
# their compile time against -O2 -g.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
stage "build under AddressSanitizer" \
  bash "$root/scripts/build.sh" "$root/build-asan" -DQAL_SANITIZE=address -DQAL_BUILD_BENCH=OFF "${sanitizer_flags[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  run_ctest "$root/build-asan" --timeout 600 -LE 'browser|package'

tsan_tests=(common_test http_test service_test operations_test operations_e2e_test)
build_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAL_SANITIZE=thread \
    -DQAL_BUILD_BENCH=OFF "${sanitizer_flags[@]}" >/dev/null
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

rc=0
stage "Windows build (beside the stages above)" windows_build || rc=$?
win_pid=
((rc == 0)) || exit "$rc"
stage "Windows build under wine64" bash "$root/scripts/test-windows.sh"

printf '\n== all tests passed in %d s\n' "$SECONDS"

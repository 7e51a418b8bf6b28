#!/usr/bin/env bash
# The JavaScript client's tests: installs the test dependencies (npm ci), runs
# the unit tests (the TypeScript and npm-package checks among them), the client
# in headless Chromium and in headless Firefox against a stand-in of the
# service, and, when <build>/bin/qalservice exists, the demo page and the
# origin check in both against the real service with software tokens. Usage: client/test.sh [build folder]
# (default ../build, relative to this folder). Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath -m "${1:-$here/../build}")
cd "$here"

export QAL_BUILD_DIR="$build"
export QAL_SCREENSHOT_DIR="${QAL_SCREENSHOT_DIR:-$build/client-screens}"
# TAP on every output, so that the counts at its end can be read; they add up
# into the one line of the calling stage (scripts/stages.sh).
passed=0 failed=0 skipped=0
tap_count() { local n; n=$(sed -n "s/^# $1 //p" "$2" | tail -n 1); echo "${n:-0}"; }
run_tests() {
  local log rc=0
  log=$(mktemp)
  timeout 600 node --test --test-reporter=tap --test-timeout=180000 "$@" | tee "$log" || rc=$?
  passed=$((passed + $(tap_count pass "$log")))
  failed=$((failed + $(tap_count fail "$log")))
  skipped=$((skipped + $(tap_count skipped "$log")))
  rm -f "$log"
  if [[ -n "${QAL_STAGE_TABLE:-}" ]]; then
    printf '%d passed, %d failed, %d skipped' "$passed" "$failed" "$skipped" > "$QAL_STAGE_TABLE.counts"
  fi
  return "$rc"
}

echo "client: npm ci"
timeout 300 npm ci --no-audit --no-fund --no-progress --loglevel=error

echo "client: unit tests"
run_tests test/unit/*.test.js

if ! command -v chromium >/dev/null && ! command -v chromium-browser >/dev/null; then
  echo "client: chromium is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
if ! command -v firefox-esr >/dev/null && ! command -v firefox >/dev/null; then
  echo "client: firefox-esr is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

# The same browser tests in both browsers: Chromium through playwright-core,
# Firefox through puppeteer-core over WebDriver BiDi.
for browser in chromium firefox; do
  export QAL_BROWSER=$browser
  echo "client: browser tests in $browser against a stand-in service"
  run_tests test/browser/client.test.js

  if [[ -x "$build/bin/qalservice" ]]; then
    echo "client: demo page in $browser against $build/bin/qalservice (screenshots in $QAL_SCREENSHOT_DIR)"
    run_tests test/browser/demo.test.js test/browser/origin.test.js
  else
    echo "client: $build/bin/qalservice not built; demo page against the real service skipped"
  fi
done

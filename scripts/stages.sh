# Sourced by scripts/test.sh and scripts/test-windows.sh: stages that end with
# one line each (name, counts, time) and a summary table of them all.
#
#   stage NAME COMMAND...  runs COMMAND; it may set stage_counts to what it
#                          counted ("230 passed, 0 failed, 2 skipped"). The
#                          stage's last line: "== NAME: ok|FAILED, COUNTS, N s".
#   summary_table          prints every stage's row so far.
#   ctest_counts FILE      the counts of a JUnit file written by ctest --output-junit.
#   gtest_counts FILE...   the counts of GoogleTest XML files (--gtest_output=xml:).
#   strip_codes            copies its input without terminal control codes and CRs.
#
# The rows go to the file named by QAL_STAGE_TABLE, so that a script run by
# another (test-windows.sh by test.sh) adds its stages to the caller's table.

if [[ -z "${QAL_STAGE_TABLE:-}" ]]; then
  QAL_STAGE_TABLE=$(mktemp)
  export QAL_STAGE_TABLE
  stage_table_owner=1
fi

stage() {
  local name=$1 start=$SECONDS rc outcome
  shift
  stage_counts=
  printf '\n== %s\n' "$name"
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  # A subshell's counts come back through a file of its own.
  if [[ -s "$QAL_STAGE_TABLE.counts" ]]; then
    stage_counts=$(cat "$QAL_STAGE_TABLE.counts")
    rm -f "$QAL_STAGE_TABLE.counts"
  fi
  outcome=ok
  ((rc == 0)) || outcome=FAILED
  printf '== %s: %s%s, %d s\n' "$name" "$outcome" "${stage_counts:+, $stage_counts}" "$((SECONDS - start))"
  printf '%s\t%s\t%s\t%d\n' "$name" "$outcome" "${stage_counts:--}" "$((SECONDS - start))" >> "$QAL_STAGE_TABLE"
  return "$rc"
}

# Called inside a stage's command: what the stage's line reports.
set_counts() { printf '%s' "$*" > "$QAL_STAGE_TABLE.counts"; }

summary_table() {
  [[ -s "$QAL_STAGE_TABLE" ]] || return 0
  printf '\n%-70s %-7s %-40s %6s\n' stage result counts time
  while IFS=$'\t' read -r name outcome counts secs; do
    printf '%-70s %-7s %-40s %5ds\n' "$name" "$outcome" "$counts" "$secs"
  done < "$QAL_STAGE_TABLE"
}

# Removes the table when this script made it; call on the way out.
end_stages() {
  if [[ -n "${stage_table_owner:-}" ]]; then rm -f "$QAL_STAGE_TABLE" "$QAL_STAGE_TABLE.counts"; fi
}

# "N passed, N failed, N skipped" from a JUnit file of ctest.
ctest_counts() {
  local file=$1
  [[ -s "$file" ]] || { echo "no results"; return 0; }
  awk '
    /<testcase / {
      total++
      if ($0 ~ /status="fail"/) failed++
      else if ($0 ~ /status="(notrun|disabled)"/) skipped++
    }
    END { printf "%d passed, %d failed, %d skipped", total - failed - skipped, failed, skipped }
  ' "$file"
}

# The same from GoogleTest XML files (one per test program); a program that
# wrote none counts as one failure.
gtest_counts() {
  local file tests=0 failed=0 skipped=0 t f s
  for file in "$@"; do
    if [[ ! -s "$file" ]]; then failed=$((failed + 1)); continue; fi
    read -r t f < <(awk '
      /<testsuites / {
        match($0, / tests="[0-9]+"/); t = substr($0, RSTART + 8, RLENGTH - 9)
        match($0, / failures="[0-9]+"/); f = substr($0, RSTART + 11, RLENGTH - 12)
        print t, f
        exit
      }' "$file")
    s=$(grep -c 'result="skipped"' "$file" || true)
    tests=$((tests + t)) failed=$((failed + f)) skipped=$((skipped + s))
  done
  printf '%d passed, %d failed, %d skipped' "$((tests - failed - skipped))" "$failed" "$skipped"
}

strip_codes() { sed -u -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\x1b[=>]//g' -e 's/\r$//'; }

# apt_run ARGS...: "apt-get ARGS..." (through sudo_cmd, which the caller sets),
# waiting up to ten minutes for a package lock that another apt run holds (a
# first-boot upgrade, say) instead of failing. apt itself waits for the dpkg
# lock with DPkg::Lock::Timeout; the lists lock of "apt-get update" it does not
# wait for, so a refused run is tried again until the deadline. Sourced by the
# set-up scripts.
apt_lock_wait=600
apt_run() {
  local log said= deadline=$((SECONDS + apt_lock_wait))
  log=$(mktemp)
  while true; do
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@" 2>"$log"; then
      cat "$log" >&2; rm -f "$log"; return 0
    fi
    if ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$log" \
        || ((SECONDS >= deadline)); then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
    [[ -n "$said" ]] || echo "apt: another apt run holds the package lock; waiting for it (up to ten minutes)" >&2
    said=1
    sleep 5
  done
}

#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt (or in the list file given as $1)
# that are not installed yet. Works as root; uses sudo otherwise. Safe to run again: it does
# nothing when all are present.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=${1:-$here/packages.txt}

wanted=()
while read -r pkg _; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  wanted+=("$pkg")
done < "$list"

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

# Node.js and npm for the page client's tests: any installed Node.js will do
# (some machines carry one that bundles npm), so only missing commands count.
if (($# == 0)); then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#wanted[@]} packages present"
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
# Another apt run (a first-boot upgrade, say) may hold the package lock: wait
# for it up to ten minutes instead of failing. apt itself waits for the dpkg
# lock with DPkg::Lock::Timeout; the lists lock of "apt-get update" it does not
# wait for, so a refused run is tried again until the deadline.
lock_wait=600
deadline=$((SECONDS + lock_wait))
apt_run() {
  local log said=
  log=$(mktemp)
  while true; do
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log"; then
      cat "$log" >&2; rm -f "$log"; return 0
    fi
    if ! grep -q 'Could not get lock\|Unable to acquire the dpkg frontend lock\|Unable to lock' "$log" \
        || ((SECONDS >= deadline)); then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
    [[ -n "$said" ]] || echo "setup: another apt run holds the package lock; waiting for it (up to ten minutes)" >&2
    said=1
    sleep 5
  done
}

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_run update -q
apt_run install -y -q --no-install-recommends "${missing[@]}"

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
source "$here/apt-run.sh"

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_run update -q
apt_run install -y -q --no-install-recommends "${missing[@]}"

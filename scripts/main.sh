#!/usr/bin/env bash
# The main job: builds the service and the software token, provisions a demo
# software token on the first run, and runs the service in the foreground.
# The build folder is build/ (or $QAL_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QAL_BUILD_DIR:-$root/build}
bin="$build/bin"
bash "$root/scripts/build.sh" "$build"

# The service loads the manufacturer "HSIC" library SKF_APP.so from its own
# folder; the software token stands in for it, with its tokens in SKF_APP.tokens/.
cp -f "$bin/libqalsofttoken.so" "$bin/SKF_APP.so"
store="$bin/SKF_APP.tokens"
serial=QALDEMO0001
if ! "$bin/qal-softtoken" --store "$store" show --serial "$serial" >/dev/null 2>&1; then
  mkdir -p "$store"
  pin=$(printf '%08d' $(( $(od -An -N4 -tu4 /dev/urandom) % 100000000 )))
  "$bin/qal-softtoken" --store "$store" init --serial "$serial" --pin "$pin" >/dev/null
  echo "Created the demo software token: serial number $serial, user PIN $pin"
  echo "(shown only now; the token lives in $store)"
fi

# Where it listens: config.ini beside the executable, else 127.0.0.1:9123.
setting() {
  [ -f "$bin/config.ini" ] || return 0
  awk -F= -v key="$1" '
    /^[ \t]*\[/ { s = tolower($0); gsub(/[ \t\[\]\r]/, "", s); next }
    s == "setting" { k = tolower($1); gsub(/[ \t]/, "", k)
      if (k == key) { v = $2; gsub(/^[ \t]+|[ \t\r]+$/, "", v); print v; exit } }' "$bin/config.ini"
}
host=$(setting host); host=${host:-127.0.0.1}
port=$(setting port); port=${port:-9123}
echo "qalservice listens on http://$host:$port/cer (settings: $bin/config.ini); press Ctrl+C to stop it."
exec "$bin/qalservice" /console

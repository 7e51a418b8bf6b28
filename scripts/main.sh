#!/usr/bin/env bash
# The main job: builds the service and the software token, provisions a demo
# software token on the first run, runs the service in the foreground and
# serves the demo page on another loopback port.
# The build folder is build/ (or $QAL_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QAL_BUILD_DIR:-$root/build}
bin="$build/bin"
# Only what this job runs: the service, the software token library and its command.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${QAL_JOBS:-$(nproc)}" --target qalservice qalsofttoken qal-softtoken

# The service loads the manufacturer "HSIC" library SKF_APP.so from its own
# folder; the software token stands in for it, with its tokens in SKF_APP.tokens/.
cp -f "$bin/libqalsofttoken.so" "$bin/SKF_APP.so"
store="$bin/SKF_APP.tokens"
serial=QALDEMO0001
if ! "$bin/qal-softtoken" --store "$store" show --serial "$serial" >/dev/null 2>&1; then
  pin=$(printf '%08d' $(( $(od -An -N4 -tu4 /dev/urandom) % 100000000 )))
  "$bin/qal-softtoken" --store "$store" init --serial "$serial" --pin "$pin" >/dev/null
  echo "Created the demo software token: serial number $serial, user PIN $pin"
  echo "(shown only now; the token lives in $store)"
fi
echo "Demo token $serial; a lost or locked PIN is reset with:"
echo "  $bin/qal-softtoken --store $store unblock --serial $serial --pin NEWPIN"

# Where it listens: config.ini beside the executable, else 127.0.0.1:9123.
setting() {
  [ -f "$bin/config.ini" ] || return 0
  awk -F= -v key="$1" '
    /^[ \t]*\[/ { s = tolower($0); gsub(/[ \t\[\]\r]/, "", s); next }
    s == "setting" { k = tolower($1); gsub(/[ \t]/, "", k)
      if (k == key) { v = $2; gsub(/^[ \t]+|[ \t\r]+$/, "", v); print v; exit } }' "$bin/config.ini"
}
if [[ -f "$bin/config.ini" ]]; then
  settings="settings: $bin/config.ini"
else
  settings="no config.ini: defaults (settings go in $bin/config.ini)"
fi
host=$(setting host); host=${host:-127.0.0.1}
port=$(setting port); port=${port:-9123}
# A service on every interface is still reached on the loopback address.
reach=$host; [[ "$reach" == 0.0.0.0 ]] && reach=127.0.0.1

# Both children end with this script: Ctrl+C reaches them through the
# terminal, and any other way out stops them here.
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "${service_log:-}"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The service says "listening on ADDRESS:PORT" once it has bound its port, and
# why it could not otherwise; its lines go to the terminal and to this file.
service_log=$(mktemp)
"$bin/qalservice" /console 2> >(tee "$service_log" >&2) &
service_pid=$!
pids+=("$service_pid")
listening=
for _ in $(seq 200); do
  listening=$(sed -n 's/^qalservice: listening on //p' "$service_log")
  [[ -n "$listening" ]] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z "$listening" ]]; then
  echo "qalservice did not start on $host:$port (its reason is above; $settings)" >&2
  exit 1
fi
service_url="http://$reach:${listening##*:}"
echo "qalservice listens on http://$listening/cer ($settings)"

# The demo page, from another loopback port (QAL_DEMO_PORT, or a free one).
demo_out=$(mktemp)
node "$root/client/demo/serve.js" "${QAL_DEMO_PORT:-0}" --service "$service_url" >"$demo_out" &
pids+=("$!")
demo_url=
for _ in $(seq 100); do
  demo_url=$(sed -n 's/^demo at \(http[^ ]*\).*/\1/p' "$demo_out")
  [[ -n "$demo_url" ]] && break
  sleep 0.1
done
rm -f "$demo_out"
if [[ -n "$demo_url" ]]; then
  echo "Open $demo_url in a browser to list the key and sign"
else
  echo "the demo page did not start (is Node.js installed? bash scripts/setup.sh installs it)" >&2
fi
echo "Press Ctrl+C to stop."
wait "$service_pid" || true
# Ctrl+C reaches the service too, and it may end first (or alone, where this
# script was started with Ctrl+C ignored): a service that was stopped means
# the job was interrupted (130); one that ended by itself is a failure.
for _ in $(seq 20); do
  grep -q '^qalservice: status STOPPED' "$service_log" && break
  sleep 0.1
done
if grep -q '^qalservice: status STOP_PENDING' "$service_log"; then exit 130; fi
echo "qalservice ended by itself (its reason is above)" >&2
exit 1

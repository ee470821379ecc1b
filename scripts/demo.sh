#!/usr/bin/env bash
# Tries the whole road without a Google account: builds build/demo, whose Google origins are the
# fake Google server on 127.0.0.1:$TARNWELL_DEMO_PORT, starts that server and then Tarnwell with a
# throw-away home (a generated photo folder, a fixed fake OAuth client, the demo browser as the
# desktop's browser). Sign in from the window (or start with --sign-in), then back up.
#   scripts/demo.sh [--build-only] [tarnwell options]
# Everything ends with Tarnwell (its quit command, or Ctrl-C here); the home is removed then.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${TARNWELL_DEMO_PORT:-38483}
origin=http://127.0.0.1:$port
client_id=1234567890-demo.apps.googleusercontent.com
build=build/demo

build_demo() {  # build_demo TARGET...
  cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_BUILD_BENCH=OFF \
    -DTARNWELL_GOOGLE_SIGNIN_ORIGIN="$origin" -DTARNWELL_GOOGLE_OAUTH_ORIGIN="$origin" \
    -DTARNWELL_GOOGLE_API_ORIGIN="$origin" -DTARNWELL_GOOGLE_PHOTOS_ORIGIN="$origin" >/dev/null
  cmake --build "$build" -j "${TARNWELL_BUILD_JOBS:-$(nproc)}" --target "$@"
}

# --build-only: the application alone, as the desktop tests use it (they bring their own server).
if [ "${1:-}" = "--build-only" ]; then
  build_demo tarnwell
  exit 0
fi
scripts/install-deps.sh
build_demo tarnwell fake_google_server

home=$(mktemp -d /tmp/tarnwell-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

scripts/demo-home.sh "$home"
"$build/tests/fake_google_server" --port "$port" --client-id "$client_id" >"$home/fake-google.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^listening' "$home/fake-google.log" && break; sleep 0.1; done
grep -q '^listening' "$home/fake-google.log" || { cat "$home/fake-google.log" >&2; exit 1; }

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime \
  GOOGLE_CLIENT_ID=$client_id BROWSER=$PWD/scripts/demo-browser.sh
unset GOOGLE_CLIENT_SECRET
echo "Demo home: $home (fake Google server on $origin, log in $home/.local/state/Tarnwell/tarnwell.log)"
# A session bus of its own: the tokens stay in memory instead of the user's keyring.
dbus-run-session -- "$build/src/shell/tarnwell" "$@"

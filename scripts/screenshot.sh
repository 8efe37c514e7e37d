#!/usr/bin/env bash
# Builds the demo, runs it under a virtual X server and saves a picture of
# its main window as docs/demo.png. The demo reads a sample settings file
# that names the first controller and some of its lines. ZEL_BUILD_DIR
# chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
if ! command -v import >/dev/null || ! command -v xwininfo >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y --no-install-recommends imagemagick x11-utils
  else
    echo "Run: sudo apt-get install -y --no-install-recommends imagemagick x11-utils"
    exit 1
  fi
fi

build=${ZEL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zel-monitor-demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/demo.rc" <<'SETTINGS'
[Device 1e61]

Name = Boiler room
Line:0 = Pump
Line:1 = Burner
Line:4 = Door contact
Line:5 = Flow switch
Line:8 = Siren

SETTINGS

# The window's place as a user would leave it after making room for the
# three controllers: the first start's 600 x 300 shows one panel only.
width=820 height=1120
mkdir -p "$work/state/zel-monitor-demo"
printf 'x = 0\ny = 0\nwidth = %d\nheight = %d\nmaximized = 0\n' "$width" "$height" \
  >"$work/state/zel-monitor-demo/window"

mkdir -p docs
# Inside the X server: start the demo, let it poll for a while (inputs and
# temperatures change), then take the main window.
XDG_STATE_HOME="$work/state" xvfb-run -a -s "-screen 0 1280x1200x24" bash -c '
  set -e
  "$3"/gui/zel-monitor-demo "$1" &
  demo=$!
  sleep 5
  window=$(xwininfo -root -tree | awk "/\"ZEL Monitor\"/ {print \$1; exit}")
  if [ -n "$window" ]; then
    import -window "$window" "$2"
  else
    import -window root -crop "$4"+0+0 "$2"
  fi
  kill "$demo"
  wait "$demo" || true
' screenshot "$work/demo.rc" docs/demo.png "$build" "${width}x${height}"
echo "Saved docs/demo.png"

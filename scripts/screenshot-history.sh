#!/usr/bin/env bash
# Builds the history picture tool, runs the demo's controllers in it for a
# few minutes under a virtual X server (as zel-monitor-demo runs them), opens
# the boiler's history window with its "History" button and saves it as
# docs/history.png. ZEL_BUILD_DIR chooses the build folder (default: build);
# the first argument the seconds to run (default: 150).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${ZEL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target history-screenshot

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/demo.rc" <<'SETTINGS'
[Device 1e61]

Name = Boiler room
Sensor:9e0316631b4aff28 = Flow
Sensor:9e0716631b4aff28 = Outside
Line:0 = Pump
Line:1 = Burner
Line:4 = Door contact
Line:5 = Flow switch
Line:8 = Siren

SETTINGS

mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24" "$build"/tests/gui/history-screenshot docs/history.png "$work/demo.rc" "${1:-150}"

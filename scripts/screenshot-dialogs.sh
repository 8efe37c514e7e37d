#!/usr/bin/env bash
# Builds the dialog picture tool, opens the hardware configuration dialog on
# a simulated controller under a virtual X server and saves it as
# docs/hwconf.png. ZEL_BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${ZEL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dialog-screenshot

mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24" "$build"/tests/gui/dialog-screenshot docs/hwconf.png

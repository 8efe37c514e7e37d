#!/usr/bin/env bash
# Sets up, builds and starts the monitor. By default it runs the demo on
# simulated controllers; `--real` runs zel-monitor on the attached hardware.
# Further arguments (the settings file path) are passed on. The program runs
# in the folder the script was started from, so a relative settings path and
# the default settings file are the user's, never the checkout's.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)

(
  cd "$checkout"
  bash scripts/deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$(nproc)" --target zel-monitor zel-monitor-demo
)

program=$checkout/build/gui/zel-monitor-demo
if [ "${1:-}" = "--real" ]; then
  program=$checkout/build/gui/zel-monitor
  shift
fi
exec "$program" "$@"

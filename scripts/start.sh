#!/usr/bin/env bash
# Sets up, builds and starts the monitor. By default it runs the demo on
# simulated controllers; `--real` runs zel-monitor on the attached hardware.
# Further arguments (the settings file path) are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target zel-monitor zel-monitor-demo

program=build/gui/zel-monitor-demo
if [ "${1:-}" = "--real" ]; then
  program=build/gui/zel-monitor
  shift
fi
exec "$program" "$@"

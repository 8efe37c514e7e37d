#!/usr/bin/env bash
# Sets up, builds and starts the monitor. By default it runs the demo on
# simulated controllers; `--real` runs zel-monitor on the attached hardware.
# Further arguments (the settings file path) are passed on. The program runs
# in the folder the script was started from, so a relative settings path and
# the default settings file are the user's, never the checkout's.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)

# One line before each long step, so a quiet build is not taken for a hang.
say() { echo "start.sh: $*"; }

program=$checkout/build/gui/zel-monitor-demo
starting="the demo on three simulated controllers (zel-monitor-demo)"
if [ "${1:-}" = "--real" ]; then
  program=$checkout/build/gui/zel-monitor
  starting="zel-monitor on the controllers plugged in"
  shift
fi

(
  cd "$checkout"
  say "checking the Debian packages the build needs (scripts/deps.sh)"
  bash scripts/deps.sh
  if [ -f build/CMakeCache.txt ]; then
    say "configuring the build in $checkout/build"
  else
    say "configuring a new build in $checkout/build"
  fi
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  if [ -x build/gui/zel-monitor ] && [ -x build/gui/zel-monitor-demo ]; then
    say "building zel-monitor and zel-monitor-demo (only what changed)"
  else
    say "building zel-monitor and zel-monitor-demo: the first build takes about 2 minutes on 2 free cores, up to 5 on a busy machine"
  fi
  cmake --build build -j "$(nproc)" --target zel-monitor zel-monitor-demo
)

say "starting $starting, in $(pwd)"
exec "$program" "$@"

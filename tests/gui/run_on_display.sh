#!/usr/bin/env bash
# Runs a GUI test binary (the arguments) on an X display chosen when the test
# runs, not when the build was configured: the display in the environment if
# it answers, otherwise an X server of the test's own (xvfb-run -a), so
# `ctest -j` is safe and a build configured on a desktop still tests over SSH.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null; then
  echo "no display: DISPLAY is '${DISPLAY:-}' and xvfb-run is missing (install xvfb xauth)" >&2
  exit 1
fi
# xvfb-run -a takes the first free number from where it starts looking; two
# tests starting together from the same number can pick the same one, and
# one of them then finds no display. Each starts looking at a number of its own.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" "$@"

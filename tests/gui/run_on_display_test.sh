#!/usr/bin/env bash
# The GUI test launcher picks the display when the test runs: a display that
# does not answer (or none) gets an X server of its own; one that answers is
# used as it is.
set -euo pipefail
launcher=$1
fail() { echo "FAIL: $*"; exit 1; }

for display in "" ":4711"; do
  shown=$(DISPLAY=$display bash "$launcher" sh -c 'xdpyinfo >/dev/null && echo "$DISPLAY"') ||
    fail "no working display with DISPLAY='$display'"
  [ -n "$shown" ] && [ "$shown" != "$display" ] || fail "DISPLAY='$display' was kept"
done

# Inside a working display the launcher starts no server of its own.
# shellcheck disable=SC2016
xvfb-run -a bash -c '[ "$(bash "$0" sh -c "echo \$DISPLAY")" = "$DISPLAY" ]' "$launcher" ||
  fail "a working display was not used"
echo "the launcher picks a working display"

#!/usr/bin/env bash
# scripts/start.sh on a copy of the checkout whose set-up, build and programs
# are stand-ins: the program must run in the user's folder with the user's
# arguments, and nothing may be made in the checkout.
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

checkout=$scratch/checkout
mkdir -p "$checkout/scripts" "$checkout/build/gui" "$scratch/bin" "$scratch/user"
cp "$source/scripts/start.sh" "$checkout/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$checkout/scripts/deps.sh"
# cmake notes where it ran; the programs say where they run and with what.
printf '#!/bin/sh\necho "cmake in $(pwd)" >> "%s/log"\n' "$scratch" > "$scratch/bin/cmake"
for program in zel-monitor zel-monitor-demo; do
  printf '#!/bin/sh\necho "%s in $(pwd) with $*" >> "%s/log"\n' "$program" "$scratch" \
    > "$checkout/build/gui/$program"
done
chmod +x "$scratch/bin/cmake" "$checkout"/build/gui/*
before=$(cd "$checkout" && find . | sort)

fail() { echo "FAIL: $*"; cat "$scratch/log"; exit 1; }

cd "$scratch/user"
PATH=$scratch/bin:$PATH bash ../checkout/scripts/start.sh my.rc
PATH=$scratch/bin:$PATH bash "$checkout/scripts/start.sh" --real sub/other.rc
expected="cmake in $checkout
cmake in $checkout
zel-monitor-demo in $scratch/user with my.rc
cmake in $checkout
cmake in $checkout
zel-monitor in $scratch/user with sub/other.rc"
[ "$(cat "$scratch/log")" = "$expected" ] || fail "expected
$expected"
[ "$(cd "$checkout" && find . | sort)" = "$before" ] || fail "files made in the checkout"
echo "start.sh runs the program in the user's folder"

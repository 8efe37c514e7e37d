#!/usr/bin/env bash
# Sets up, builds and runs every test: the layout of the changed C++ files
# (scripts/check-format.sh), the normal build and clang-tidy on the changed
# files (scripts/check-tidy.sh), the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer (leaks fail the run),
# the simulator, model, window, zel-mqtt and zel-web tests built with
# ThreadSanitizer,
# a short bounded run of the settings-file fuzzer, and the Debian packages
# made by dpkg-buildpackage without their tests (scripts/build-packages.sh)
# and checked (scripts/check-package.sh). The sanitizer build also compiles
# char unsigned, as on ARM (ZEL_UNSIGNED_CHAR). Each test
# binary runs its tests in a random order (the seed is printed), so a test
# that leans on another one fails here. Every build fails on a compiler
# warning (ZEL_WERROR); the builds keep line tables only for debugging
# (ZEL_LINE_TABLES_ONLY), which is what a sanitizer report needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

echo "== layout of the changed files =="
bash scripts/check-format.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON -DZEL_LINE_TABLES_ONLY=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build -j "$jobs"

echo "== clang-tidy on the changed files =="
bash scripts/check-tidy.sh -p build

# The sanitizer builds run the soak longer (the normal build's is 20 s). The
# one that runs every test also has char unsigned, as ARM's compilers do.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZEL_WERROR=ON -DZEL_LINE_TABLES_ONLY=ON -DZEL_SANITIZE=ON \
  -DZEL_UNSIGNED_CHAR=ON -DZEL_SOAK_SECONDS=75
cmake --build build-asan -j "$jobs"

# Only the code that threads run through, so the third build stays short.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZEL_WERROR=ON -DZEL_LINE_TABLES_ONLY=ON -DZEL_TSAN=ON \
  -DZEL_SOAK_SECONDS=60
cmake --build build-tsan -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON -DZEL_FUZZ=ON
cmake --build build-fuzz -j "$jobs"

echo "== fuzzing the settings-file reader (bounded run) =="
ctest --test-dir build-fuzz --output-on-failure

export GTEST_SHUFFLE=1

echo "== sanitizer build =="
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer build =="
ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== normal build =="
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== packages =="
bash scripts/build-packages.sh
bash scripts/check-package.sh "build-deb-$(dpkg --print-architecture)" build

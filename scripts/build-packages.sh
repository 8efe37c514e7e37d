#!/usr/bin/env bash
# Makes the Debian packages for one architecture with dpkg-buildpackage:
# natively for the machine's own, cross-compiled with Debian's multiarch
# (crossbuild-essential-ARCH and the build-dependencies :ARCH) for another.
#   bash scripts/build-packages.sh [ARCH]     (default: this machine's, amd64)
# The sources are copied into build-deb-ARCH/, which is built there and gets
# the .deb files; the checkout stays clean. The tests are not built (nocheck):
# scripts/test.sh runs them, and scripts/check-arm.sh runs them on ARM.
# As root it first installs what the build needs (the architecture, the
# cross compiler, the build-dependencies); otherwise it says what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build_arch=$(dpkg --print-architecture)
arch=${1:-$build_arch}
out=$PWD/build-deb-$arch
started=$(date +%s)

profiles=nocheck
cross=()
if [ "$arch" != "$build_arch" ]; then
  profiles=cross,nocheck
  cross=(-a "$arch")
fi

# The build-dependencies, as dpkg-buildpackage will check them.
if ! dpkg-checkbuilddeps "${cross[@]}" -P "$profiles" debian/control 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    dpkg-checkbuilddeps "${cross[@]}" -P "$profiles" debian/control || true
    echo "Run this script once as root to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$arch" != "$build_arch" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
    apt-get update -qq
    apt-get install -y --no-install-recommends "crossbuild-essential-$arch"
  fi
  apt-get build-dep -y --no-install-recommends "${cross[@]}" -P "$profiles" ./
fi

version=$(dpkg-parsechangelog -S Version)
rm -rf "$out"
mkdir -p "$out/zel-monitor-$version"
tar -c --exclude=./.git --exclude='./build*' --exclude='./obj-*' . | tar -x -C "$out/zel-monitor-$version"

echo "-- dpkg-buildpackage for $arch (profiles $profiles)"
log=$out/build.log
if ! (cd "$out/zel-monitor-$version" &&
  DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" nice -n 10 \
    dpkg-buildpackage -us -uc -b "${cross[@]}" -P"$profiles" >"$log" 2>&1); then
  tail -n 60 "$log"
  echo "build-packages: dpkg-buildpackage failed for $arch; the whole log: $log" >&2
  exit 1
fi
rm -rf "${out:?}/zel-monitor-$version"
for deb in "$out"/*.deb; do
  echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
done
echo "packages for $arch made in $(($(date +%s) - started)) s in $out"

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# As root it installs what is missing; otherwise it prints the one command
# to run and fails.
set -euo pipefail

packages=(
  cmake g++ make pkg-config lld
  libwxgtk3.2-dev libhidapi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libxtst-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  nlohmann-json3-dev libcli11-dev
  libmosquitto-dev mosquitto mosquitto-clients
  umockdev libumockdev-dev libudev-dev
  dpkg-dev debhelper fakeroot file lintian desktop-file-utils appstream scdoc
  librsvg2-bin udev man-db
  libboost-dev libssl-dev libcpp-httplib-dev
  libsqlite3-dev prometheus
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run this once, then try again:"
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi

#!/usr/bin/env bash
# Builds the tests for an ARM architecture (cross-compiled, Debian's
# multiarch) and runs them under qemu-user-static: the protocol (devaccess),
# settings, simulator and model tests, and zelctl and zel-mqtt on emulated
# hidraw controllers (umockdev's preload library of that architecture). On
# ARM char is unsigned, and on armhf long and pointers are 32 bits: what
# these tests catch there, an x86 build does not. Too long for the test
# command on 2 cores; run it after changing protocol, settings or model code.
#   sudo bash scripts/check-arm.sh [arm64|armhf]     (default: arm64)
# As root it first installs what it needs (see need() below) and registers
# qemu with the kernel (binfmt_misc), so that ARM programs run as any other.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-arm64}
case "$arch" in
  arm64) cpu=aarch64 qemu=qemu-aarch64 ;;
  armhf) cpu=arm qemu=qemu-arm ;;
  *)
    echo "check-arm: arm64 or armhf, not $arch" >&2
    exit 2
    ;;
esac
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
build=$PWD/build-$arch
started=$(date +%s)
fail() {
  echo "check-arm: $*" >&2
  exit 1
}

# The cross compiler, the libraries the programs and the tests link for
# $arch, and qemu.
need=("crossbuild-essential-$arch" qemu-user-static binfmt-support umockdev "pkgconf:$arch")
for p in libwxgtk3.2-dev libhidapi-dev libmosquitto-dev libcpp-httplib-dev libssl-dev libudev-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libglib2.0-dev libumockdev0; do
  need+=("$p:$arch")
done
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || fail "missing ${missing[*]}: run it once as root"
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${need[@]}"
fi
if ! grep -qx enabled "/proc/sys/fs/binfmt_misc/$qemu" 2>/dev/null; then
  [ "$(id -u)" -eq 0 ] || fail "qemu is not registered for $arch programs: run it once as root"
  [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  update-binfmts --enable "$qemu"
fi

# umockdev's development package cannot be installed for two architectures
# at once (it is not multiarch): its headers are the build machine's (they
# are the same on every architecture), the library $arch's, linked by the
# name a development package would give it.
pc=$build/pkgconfig
mkdir -p "$pc"
cat >"$pc/umockdev-1.0.pc" <<PC
Name: umockdev-1.0
Description: umockdev's library for $arch, with the build machine's headers
Version: $(dpkg-query -W -f='${Version}' "libumockdev0:$arch" | cut -d- -f1)
Requires: glib-2.0, gobject-2.0
Cflags: -I/usr/include/umockdev-1.0
Libs: -L$pc -lumockdev
PC
ln -sf "/usr/lib/$triplet/libumockdev.so.0" "$pc/libumockdev.so"

echo "-- configuring for $arch ($triplet)"
# -U: the file above is read again, not CMake's answer from an earlier run.
PKG_CONFIG_PATH=$pc cmake -S . -B "$build" -U__pkg_config_checked_UMOCKDEV -UUMOCKDEV_umockdev_LIBRARY -Upkgcfg_lib_UMOCKDEV_umockdev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON \
  -DZEL_LINE_TABLES_ONLY=ON -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$cpu" \
  -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" \
  -DPKG_CONFIG_EXECUTABLE="/usr/bin/$triplet-pkg-config" \
  -DWX_CONFIG="/usr/lib/$triplet/wx/config/gtk3-unicode-3.2" >"$build/configure.log" ||
  { cat "$build/configure.log"; fail "configure failed"; }

# The tests that run here: no window, no browser, no broker of another
# architecture needed (zel-mqtt's hidraw test starts the machine's mosquitto).
tests=(devaccess_tests settings_dict_test settings_roundtrip_test device_settings_test settings_utf8_test
  shared_settings_file_test sim_enumeration_test sim_reports_test sim_commands_test sim_faults_test
  model_interfaces_test model_device_test model_devlist_test model_config_words_test model_poll_values_test
  model_workers_test model_hotplug_sysfs_test model_bus_segment_test headless_state_view_test
  hidraw_discovery_test hidraw_zelctl_test hidraw_mqtt_test)
echo "-- building ${#tests[@]} tests for $arch"
nice -n 10 cmake --build "$build" -j "$(nproc)" --target "${tests[@]}" zelctl zel-mqtt >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log"; fail "build failed"; }
built=$(($(date +%s) - started))

echo "-- running them under $qemu"
pattern=$(
  IFS='|'
  echo "^(${tests[*]})\$"
)
GTEST_SHUFFLE=1 ctest --test-dir "$build" --output-on-failure -R "$pattern" -j "$(nproc)" ||
  fail "tests failed on $arch"
echo "check-arm passed for $arch: built in $built s, all in $(($(date +%s) - started)) s"

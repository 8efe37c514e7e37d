#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as an
# installing user's machine sees it: its files, its control fields, lintian,
# the menu entry, the AppStream data and the udev rule; then installs the
# build into a temporary DESTDIR and runs every installed program there.
#   bash scripts/check-package.sh [build-folder]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
started=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

echo "-- building the package"
rm -f "$build"/zel-monitor_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/zel-monitor_"$version"_*.deb) || fail "no zel-monitor_${version}_*.deb made"
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"

echo "-- control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zel-monitor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'name <address>'"
[ -n "$(field Description)" ] || fail "no Description"
# dpkg-shlibdeps found the libraries the programs link.
for library in libhidapi-hidraw0 libwxgtk3.2-1 libc6; do
  [[ "$(field Depends)" == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
echo "Depends: $(field Depends)"
[[ "$(field Recommends)" == *bash-completion* ]] || fail "Recommends lacks bash-completion: $(field Recommends)"

echo "-- file list"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expected=(
  /usr/bin/zel-monitor
  /usr/lib/udev/rules.d/70-zel-monitor.rules
  /usr/share/applications/zel-monitor.desktop
  /usr/share/metainfo/example.zel_monitor.monitor.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/zel-monitor.svg
  /usr/share/icons/hicolor/48x48/apps/zel-monitor.png
  /usr/share/icons/hicolor/128x128/apps/zel-monitor.png
  /usr/share/icons/hicolor/256x256/apps/zel-monitor.png
  /usr/share/doc/zel-monitor/copyright
  /usr/share/doc/zel-monitor/changelog.gz
)
# Every program in the package has its manual page; the demo, the tests and
# the benchmarks are not shipped.
programs=$(grep -E '^/usr/bin/[^/]+$' "$work/files" | xargs -n1 basename)
for program in $programs; do
  expected+=("/usr/share/man/man1/$program.1.gz")
  [[ $program == zel-monitor || $program == zelctl || $program == zel-mqtt || $program == zel-web ]] ||
    fail "unexpected program in the package: $program"
done
# The MQTT bridge comes with its service, its account and its udev rule.
if [[ " $(echo $programs) " == *" zel-mqtt "* ]]; then
  expected+=(/usr/lib/systemd/system/zel-mqtt.service /usr/lib/sysusers.d/zel-mqtt.conf
    /usr/lib/udev/rules.d/71-zel-mqtt.rules)
fi
# The web page's service runs under the bridge's account.
if [[ " $(echo $programs) " == *" zel-web "* ]]; then
  expected+=(/usr/lib/systemd/system/zel-web.service /usr/lib/sysusers.d/zel-mqtt.conf
    /usr/share/doc/zel-monitor/zel-web.conf.example)
fi
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "missing $file"
done
echo "programs: $(echo $programs); ${#expected[@]} files checked"

dpkg-deb -x "$deb" "$work/root"
# Shipped programs use the system's hidapi, never the simulator.
for program in $programs; do
  readelf -d "$work/root/usr/bin/$program" | grep -q 'NEEDED.*libhidapi-hidraw' ||
    fail "$program does not link the system's hidapi"
done
for size in 48 128 256; do
  file "$work/root/usr/share/icons/hicolor/${size}x$size/apps/zel-monitor.png" | grep -q "$size x $size" ||
    fail "the ${size} px icon is not $size x $size"
done

echo "-- lintian"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $lintian_status -eq 0 ] || fail "lintian reports errors"
echo "lintian: $(grep -c '^E:' "$work/lintian" || true) errors, $(grep -c '^W:' "$work/lintian" || true) warnings"

echo "-- menu entry, AppStream data, manual pages"
desktop-file-validate "$work/root/usr/share/applications/zel-monitor.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/example.zel_monitor.monitor.metainfo.xml"
for program in $programs; do
  page="$work/root/usr/share/man/man1/$program.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
done

echo "-- udev rule"
bash tests/packaging/check_udev_rule.sh "$work/root/usr/lib/udev/rules.d/70-zel-monitor.rules"

echo "-- install into a temporary DESTDIR and run the installed programs"
DESTDIR="$work/destdir" cmake --install "$build" >"$work/install.log"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for program in $programs; do
  installed="$work/destdir$prefix/bin/$program"
  [ -x "$installed" ] || fail "cmake --install put no $program into $prefix/bin"
  said=$("$installed" --version) || fail "installed $program --version failed"
  [[ "$said" == *"$version"* ]] || fail "installed $program --version says '$said'"
  echo "$prefix/bin/$program --version: $said"
  # The packaged program too, stripped as it ships.
  "$work/root/usr/bin/$program" --version >/dev/null || fail "packaged $program --version failed"
done
for file in lib/udev/rules.d/70-zel-monitor.rules share/applications/zel-monitor.desktop \
  share/man/man1/zel-monitor.1.gz share/icons/hicolor/scalable/apps/zel-monitor.svg; do
  [ -f "$work/destdir$prefix/$file" ] || fail "cmake --install put no $prefix/$file"
done

echo "package check passed in $(($(date +%s) - started)) s"

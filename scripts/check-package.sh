#!/usr/bin/env bash
# Checks the Debian packages of one architecture as an installing user's
# machine sees them: each package's files and control fields, that only the
# window's package pulls the window system, lintian --pedantic, the menu
# entry, the AppStream data, the manual pages and the udev rule; then runs
# every packaged program (--version). With a build folder, it also installs
# that build into a temporary DESTDIR and runs the programs installed there.
#   bash scripts/check-package.sh [deb-folder [build-folder]]
# The default deb folder is build-deb-<this machine's architecture>, made by
# scripts/build-packages.sh; programs of another architecture run where the
# machine can run them (qemu-user-static).
set -euo pipefail
cd "$(dirname "$0")/.."
arch_here=$(dpkg --print-architecture)
debs=$(realpath "${1:-build-deb-$arch_here}")
build=${2:-}
started=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project(zel_monitor VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ "$version" = "$project_version" ] || fail "debian/changelog says $version, CMakeLists.txt $project_version"
deb_of() {
  local found
  found=$(ls "$debs/$1_${version}_"*.deb 2>/dev/null) || fail "no $1_${version}_*.deb in $debs"
  echo "$found"
}
packages=(zel-monitor-common zel-monitor zelctl zel-mqtt zel-web)
arch=$(dpkg-deb -f "$(deb_of zel-monitor)" Architecture)

echo "-- control fields ($arch)"
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = "$package" ] || fail "$deb says Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "$package is version $(field Version), not $version"
  [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "$package: Maintainer '$(field Maintainer)' is not 'name <address>'"
  [ -n "$(field Description)" ] || fail "$package has no Description"
  depends=$(field Depends)
  if [ "$package" != zel-monitor-common ]; then
    [ "$(field Architecture)" = "$arch" ] || fail "$package is for $(field Architecture), not $arch"
    [[ "$depends" == *"zel-monitor-common (= $version)"* ]] || fail "$package does not depend on zel-monitor-common (= $version): $depends"
    # dpkg-shlibdeps found the libraries the programs link.
    for library in libhidapi-hidraw0 libc6 libstdc++6; do
      [[ "$depends" == *"$library "* ]] || fail "$package: Depends lacks $library: $depends"
    done
    # Only the window pulls in the window system; the rest run on a board
    # without a screen.
    if [ "$package" = zel-monitor ]; then
      [[ "$depends" == *libwxgtk3.2-1* ]] || fail "zel-monitor does not depend on libwxgtk3.2-1: $depends"
    else
      [[ "$depends" != *libwxgtk* && "$depends" != *libgtk* ]] || fail "$package pulls in the window system: $depends"
    fi
  fi
  printf '%-20s %5s KiB  Depends: %s\n' "$package" "$(du -k "$deb" | cut -f1)" "$depends"
done
[[ "$(dpkg-deb -f "$(deb_of zelctl)" Recommends)" == *bash-completion* ]] || fail "zelctl does not recommend bash-completion"
[[ "$(dpkg-deb -f "$(deb_of zel-mqtt)" Depends)" == *libmosquitto1* ]] || fail "zel-mqtt does not depend on libmosquitto1"

echo "-- file lists"
# Each package's files, and its conffiles, exactly.
declare -A expected=(
  [zel-monitor-common]="/usr/lib/udev/rules.d/70-zel-monitor.rules
/usr/share/doc/zel-monitor-common/README.md
/usr/share/doc/zel-monitor-common/CHANGELOG.md
/usr/share/doc/zel-monitor-common/docs/command-line.md
/usr/share/doc/zel-monitor-common/docs/install.md
/usr/share/doc/zel-monitor-common/changelog.gz
/usr/share/doc/zel-monitor-common/copyright"
  [zel-monitor]="/usr/bin/zel-monitor
/usr/share/man/man1/zel-monitor.1.gz
/usr/share/applications/zel-monitor.desktop
/usr/share/metainfo/example.zel_monitor.monitor.metainfo.xml
/usr/share/icons/hicolor/scalable/apps/zel-monitor.svg
/usr/share/icons/hicolor/48x48/apps/zel-monitor.png
/usr/share/icons/hicolor/128x128/apps/zel-monitor.png
/usr/share/icons/hicolor/256x256/apps/zel-monitor.png
/usr/share/doc/zel-monitor/copyright"
  [zelctl]="/usr/bin/zelctl
/usr/share/man/man1/zelctl.1.gz
/usr/share/bash-completion/completions/zelctl
/usr/share/doc/zelctl/copyright"
  [zel-mqtt]="/usr/bin/zel-mqtt
/usr/share/man/man1/zel-mqtt.1.gz
/lib/systemd/system/zel-mqtt.service
/usr/lib/sysusers.d/zel-mqtt.conf
/usr/lib/udev/rules.d/71-zel-mqtt.rules
/etc/zel-mqtt/zel-mqtt.conf
/usr/share/doc/zel-mqtt/copyright"
  [zel-web]="/usr/bin/zel-web
/usr/share/man/man1/zel-web.1.gz
/lib/systemd/system/zel-web.service
/usr/lib/sysusers.d/zel-web.conf
/usr/lib/udev/rules.d/71-zel-web.rules
/etc/zel-web/zel-web.conf
/usr/share/doc/zel-web/copyright"
)
declare -A conffiles=(
  [zel-monitor-common]="" [zel-monitor]="" [zelctl]=""
  [zel-mqtt]="/etc/zel-mqtt/zel-mqtt.conf" [zel-web]="/etc/zel-web/zel-web.conf"
)
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' >"$work/$package.files"
  while IFS= read -r file; do
    grep -qxF "$file" "$work/$package.files" || fail "$package lacks $file"
  done <<<"${expected[$package]}"
  # Nothing of the tests, the demos or the benchmarks; each program once.
  if grep -E '^/usr/bin/.' "$work/$package.files" | grep -vxE '/usr/bin/(zel-monitor|zelctl|zel-mqtt|zel-web)'; then
    fail "$package ships an unexpected program"
  fi
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles 2>/dev/null >"$work/$package.conffiles" || true
  [ "$(cat "$work/$package.conffiles")" = "${conffiles[$package]}" ] ||
    fail "$package's conffiles are '$(cat "$work/$package.conffiles")', not '${conffiles[$package]}'"
  dpkg-deb -x "$deb" "$work/root"
done
# The example configurations hold no password.
! grep -nE '^[[:space:]]*(password|password_hash)[[:space:]]*=' "$work/root/etc/zel-mqtt/zel-mqtt.conf" \
  "$work/root/etc/zel-web/zel-web.conf" || fail "a packaged configuration holds a password"
# Shipped programs use the system's hidapi, never the simulator.
for program in zel-monitor zelctl zel-mqtt zel-web; do
  readelf -d "$work/root/usr/bin/$program" | grep -q 'NEEDED.*libhidapi-hidraw' ||
    fail "$program does not link the system's hidapi"
done
for size in 48 128 256; do
  file "$work/root/usr/share/icons/hicolor/${size}x$size/apps/zel-monitor.png" | grep -q "$size x $size" ||
    fail "the ${size} px icon is not $size x $size"
done
# The manual's pointers lead to files that are there.
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$work/root/usr/share/man/man1/zelctl.1.gz" 2>/dev/null |
  grep -q /usr/share/doc/zel-monitor-common/docs/command-line.md ||
  fail "man zelctl does not point to the packaged command-line.md"
echo "files of ${#packages[@]} packages checked"

echo "-- lintian --pedantic"
lintian_status=0
# spelling-error-in-binary is left out: it reads the compiled code as text
# too, and a few bytes of machine code that look like a misspelt word (";wtH"
# in zel-web, "wth") come and go with any change of the code, so neither an
# override (unused at the next build) nor a fix can hold.
lintian --pedantic --fail-on error,warning,info,pedantic --display-info \
  --suppress-tags spelling-error-in-binary "$debs"/*_"$version"_*.deb \
  >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $lintian_status -eq 0 ] || fail "lintian reports tags"
echo "lintian: clean"

echo "-- menu entry, AppStream data, manual pages"
desktop-file-validate "$work/root/usr/share/applications/zel-monitor.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/example.zel_monitor.monitor.metainfo.xml"
for program in zel-monitor zelctl zel-mqtt zel-web; do
  page="$work/root/usr/share/man/man1/$program.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $program.1: $warnings"
done

echo "-- udev rules"
bash tests/packaging/check_udev_rule.sh "$work/root/usr/lib/udev/rules.d/70-zel-monitor.rules"
cmp "$work/root/usr/lib/udev/rules.d/71-zel-mqtt.rules" "$work/root/usr/lib/udev/rules.d/71-zel-web.rules" ||
  fail "zel-mqtt and zel-web give the account different rules"

echo "-- the packaged programs"
# Another architecture's programs run through qemu-user-static and the
# libraries of that architecture (multiarch), where installed.
for program in zel-monitor zelctl zel-mqtt zel-web; do
  if [ "$arch" != "$arch_here" ] && ! [ -e "/proc/sys/fs/binfmt_misc/qemu-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)" ]; then
    echo "$program: not run (no emulator for $arch)"
    continue
  fi
  said=$("$work/root/usr/bin/$program" --version) || fail "packaged $program --version failed"
  [[ "$said" == *"$version"* ]] || fail "packaged $program --version says '$said'"
  echo "/usr/bin/$program --version: $said"
done

if [ -n "$build" ]; then
  echo "-- install $build into a temporary DESTDIR and run the installed programs"
  build=$(realpath "$build")
  DESTDIR="$work/destdir" cmake --install "$build" >"$work/install.log"
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  for program in zel-monitor zelctl zel-mqtt zel-web; do
    installed="$work/destdir$prefix/bin/$program"
    [ -x "$installed" ] || fail "cmake --install put no $program into $prefix/bin"
    said=$("$installed" --version) || fail "installed $program --version failed"
    [[ "$said" == *"$version"* ]] || fail "installed $program --version says '$said'"
  done
  for file in lib/udev/rules.d/70-zel-monitor.rules share/applications/zel-monitor.desktop \
    share/man/man1/zel-monitor.1.gz share/icons/hicolor/scalable/apps/zel-monitor.svg \
    share/doc/zel-monitor/LICENSE share/doc/zel-monitor/docs/install.md; do
    [ -f "$work/destdir$prefix/$file" ] || fail "cmake --install put no $prefix/$file"
  done
  echo "cmake --install: the four programs run from $prefix/bin"
fi

echo "package check passed in $(($(date +%s) - started)) s"

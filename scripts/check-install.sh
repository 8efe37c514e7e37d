#!/usr/bin/env bash
# Installs, upgrades, removes and purges the Debian packages in a throw-away
# Debian 12 root (mmdebstrap from the Debian archive, then chroot), as root:
#  - a board: zel-mqtt alone installs without the window system; its account,
#    its conffile (root:zel-mqtt, 0640) and its unit (not enabled) are there;
#    the service, once the user enables and starts it, is stopped on remove;
#    purge leaves nothing of it behind;
#  - all five packages: an upgrade from the previous version keeps the local
#    edits of both conffiles and their modes; every program runs; purge
#    leaves the root as it was before, but for what Debian policy keeps (the
#    service account).
# systemd does not run in a chroot: a stand-in for systemctl (diverted with
# dpkg-divert) starts a unit's ExecStart as its User and stops it, tells
# whether it is enabled from the links in /etc/systemd/system, and has the
# real systemctl enable and disable it (which works on the unit files alone).
#   sudo bash scripts/check-install.sh [deb-folder]   (default: build-deb-amd64)
set -euo pipefail
cd "$(dirname "$0")/.."
debs=$(realpath "${1:-build-deb-$(dpkg --print-architecture)}")
started=$(date +%s)
fail() {
  echo "install check: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run it as root (it makes a chroot)"
command -v mmdebstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
}
version=$(dpkg-parsechangelog -S Version)
previous="$version~previous1"
arch=$(dpkg-deb -f "$(ls "$debs"/zel-monitor_"$version"_*.deb)" Architecture)

work=$(mktemp -d /var/tmp/zel-install-check.XXXXXX)
root=$work/root
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
apt_in_root() { in_root apt-get -y -q --no-install-recommends -o Dpkg::Options::=--force-confold "$@"; }

echo "-- a Debian 12 root ($arch) from the archive"
mmdebstrap --quiet --variant=apt --architectures="$arch" --include=systemd,passwd --skip=cleanup/apt/lists \
  bookworm "$root" "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
mount -t proc proc "$root/proc"
mkdir -p "$root/debs" "$root/previous"
for package in zel-monitor-common zel-monitor zelctl zel-mqtt zel-web; do
  cp "$debs/${package}_${version}"_*.deb "$root/debs/"
done

# The stand-in for systemctl; /run/systemd/system tells the maintainer
# scripts that systemd runs.
mkdir -p "$root/run/systemd/system"
in_root dpkg-divert --quiet --local --rename --add /usr/bin/systemctl
cat >"$root/usr/bin/systemctl" <<'SHIM'
#!/bin/sh
state=/run/fake-systemd
mkdir -p "$state"
args=""
for a in "$@"; do case "$a" in --system|--quiet|--no-block|--) ;; *) args="$args $a" ;; esac; done
set -- $args
action=$1
[ $# -gt 0 ] && shift
# Running: the process is there and not a zombie nobody reaped.
running() {
  [ -f "$state/$1.pid" ] || return 1
  process_state=$(cut -d' ' -f3 "/proc/$(cat "$state/$1.pid")/stat" 2>/dev/null)
  [ -n "$process_state" ] && [ "$process_state" != Z ]
}
case "$action" in
start|restart)
  for unit; do
    if [ "$action" = restart ] && running "$unit"; then kill "$(cat "$state/$unit.pid")"; sleep 1; fi
    running "$unit" && continue
    file=/lib/systemd/system/$unit
    command=$(sed -n 's/^ExecStart=//p' "$file")
    user=$(sed -n 's/^User=//p' "$file")
    setsid setpriv --reuid="$user" --regid="$user" --init-groups sh -c "exec $command" \
      >>"$state/$unit.log" 2>&1 </dev/null &
    echo $! >"$state/$unit.pid"
    echo "$action $unit" >>"$state/calls"
  done ;;
stop)
  for unit; do
    echo "stop $unit" >>"$state/calls"
    # As systemd does: SIGTERM, time to end, then SIGKILL.
    if running "$unit"; then
      kill "$(cat "$state/$unit.pid")"
      for _ in $(seq 50); do running "$unit" || break; sleep 0.1; done
      running "$unit" && kill -9 "$(cat "$state/$unit.pid")"
    fi
    rm -f "$state/$unit.pid"
  done ;;
is-active)
  running "$1" ;;
is-enabled)
  # What systemd would answer: a link in a .wants folder.
  if ls /etc/systemd/system/*.wants/"$1" >/dev/null 2>&1; then echo enabled; else echo disabled; exit 1; fi ;;
enable|disable)
  exec /usr/bin/systemctl.distrib --root=/ "$action" "$@" ;;
daemon-reload|reset-failed|try-restart|reload)
  exit 0 ;;
*)
  exec /usr/bin/systemctl.distrib "$action" "$@" ;;
esac
SHIM
chmod 755 "$root/usr/bin/systemctl"

snapshot() {
  # Every path with its type, mode and owner; the contents of /etc besides.
  in_root sh -c 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
      -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log -o -path /debs \
      -o -path /previous \) -prune -o -printf "%p %y %m %u %g\n" | sort;
    find /etc -xdev -type f -exec md5sum {} + | sort -k2'
}
# What Debian policy keeps after purge: the service account.
kept='^(/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?)( |$)'

echo "-- a board: zel-mqtt alone"
apt_in_root install "./debs/zel-monitor-common_${version}_all.deb" "./debs/zel-mqtt_${version}_$arch.deb" \
  >"$work/board.log" 2>&1 || { tail -30 "$work/board.log"; fail "zel-mqtt did not install"; }
for window_library in libgtk-3-0 libwxgtk3.2-1 libx11-6; do
  if in_root dpkg-query -W -f='${Status}' "$window_library" 2>/dev/null | grep -q 'install ok installed'; then
    fail "zel-mqtt pulled in $window_library"
  fi
done
in_root zel-mqtt --version >/dev/null || fail "the installed zel-mqtt does not run"
in_root getent passwd zel-mqtt >/dev/null || fail "no zel-mqtt account"
[ "$(in_root stat -c '%U:%G %a' /etc/zel-mqtt/zel-mqtt.conf)" = "root:zel-mqtt 640" ] ||
  fail "/etc/zel-mqtt/zel-mqtt.conf is $(in_root stat -c '%U:%G %a' /etc/zel-mqtt/zel-mqtt.conf)"
[ "$(in_root systemctl is-enabled zel-mqtt.service || true)" = disabled ] || fail "zel-mqtt.service is enabled on install"
[ ! -e "$root/run/fake-systemd/zel-mqtt.service.pid" ] || fail "zel-mqtt.service was started on install"
echo "installed without the window system ($(in_root dpkg-query -W -f='${Package}\n' | wc -l) packages in the root); account, conffile 0640, unit disabled"

echo "-- the user enables and starts zel-mqtt; removing the package stops it"
in_root systemctl enable zel-mqtt.service >/dev/null 2>&1
in_root systemctl start zel-mqtt.service
sleep 1
in_root systemctl is-active zel-mqtt.service || fail "zel-mqtt.service did not start: $(cat "$root/run/fake-systemd/zel-mqtt.service.log")"
pid=$(cat "$root/run/fake-systemd/zel-mqtt.service.pid")
[ "$(ps -o user= -p "$pid" | tr -d ' ')" != root ] || fail "zel-mqtt.service runs as root"
apt_in_root remove zel-mqtt >"$work/remove.log" 2>&1 || { tail -30 "$work/remove.log"; fail "remove failed"; }
grep -qx 'stop zel-mqtt.service' "$root/run/fake-systemd/calls" || fail "prerm did not stop zel-mqtt.service"
process_state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || true)
[ -z "$process_state" ] || [ "$process_state" = Z ] || fail "zel-mqtt still runs after remove"
[ -f "$root/etc/zel-mqtt/zel-mqtt.conf" ] || fail "remove took the conffile"
apt_in_root purge zel-mqtt zel-monitor-common >"$work/purge.log" 2>&1 || { tail -30 "$work/purge.log"; fail "purge failed"; }
for left in /etc/zel-mqtt /lib/systemd/system/zel-mqtt.service /etc/systemd/system/multi-user.target.wants/zel-mqtt.service \
  /var/lib/systemd/deb-systemd-helper-enabled/zel-mqtt.service.dsh-also; do
  [ ! -e "$root$left" ] && [ ! -L "$root$left" ] || fail "purge left $left"
done
! in_root dpkg-statoverride --list | grep -q zel || fail "purge left a statoverride: $(in_root dpkg-statoverride --list)"
echo "stopped on remove; purge left no configuration, unit link or statoverride"

echo "-- all packages: the previous version, local edits, the upgrade"
# The previous version: these packages as $previous (no release before this
# one was split).
mkdir -p "$work/repack"
for deb in "$root"/debs/*.deb; do
  unpacked=$work/repack/$(basename "$deb")
  dpkg-deb -R "$deb" "$unpacked"
  sed -i -e "s/^Version: .*/Version: $previous/" -e "s/(= $version)/(= $previous)/g" "$unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$unpacked" "$root/previous/" >/dev/null
done
# What the packages need from the archive, installed first so that purge is
# measured against it.
needs=$(for deb in "$root"/debs/*.deb; do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
  grep -v zel-monitor-common | sed 's/^ *//' | grep . | sort -u | paste -sd, -)
apt_in_root satisfy "$needs" >"$work/needs.log" 2>&1 || { tail -30 "$work/needs.log"; fail "the dependencies did not install"; }
snapshot >"$work/before"
debs_in() { (cd "$root" && printf './%s\n' "$1"/*.deb); }
mapfile -t previous_debs < <(debs_in previous)
mapfile -t current_debs < <(debs_in debs)
apt_in_root install "${previous_debs[@]}" >"$work/previous.log" 2>&1 || { tail -30 "$work/previous.log"; fail "$previous did not install"; }
echo 'host = broker.example' >>"$root/etc/zel-mqtt/zel-mqtt.conf"
echo 'listen = 0.0.0.0:8443' >>"$root/etc/zel-web/zel-web.conf"
in_root dpkg-statoverride --update --add root zel-mqtt 0600 /etc/zel-web/zel-web.conf 2>/dev/null ||
  in_root sh -c 'dpkg-statoverride --remove /etc/zel-web/zel-web.conf && dpkg-statoverride --update --add root zel-mqtt 0600 /etc/zel-web/zel-web.conf'
apt_in_root install "${current_debs[@]}" >"$work/upgrade.log" 2>&1 || { tail -30 "$work/upgrade.log"; fail "the upgrade failed"; }
for package in zel-monitor-common zel-monitor zelctl zel-mqtt zel-web; do
  [ "$(in_root dpkg-query -W -f='${Version}' "$package")" = "$version" ] || fail "$package was not upgraded"
done
grep -qx 'host = broker.example' "$root/etc/zel-mqtt/zel-mqtt.conf" || fail "the upgrade lost the edit of zel-mqtt.conf"
grep -qx 'listen = 0.0.0.0:8443' "$root/etc/zel-web/zel-web.conf" || fail "the upgrade lost the edit of zel-web.conf"
[ "$(in_root stat -c '%U:%G %a' /etc/zel-web/zel-web.conf)" = "root:zel-mqtt 600" ] ||
  fail "the upgrade changed the mode the administrator chose for zel-web.conf"
for program in zel-monitor zelctl zel-mqtt zel-web; do
  in_root "$program" --version >/dev/null || fail "the installed $program does not run"
done
echo "upgraded from $previous with both local edits and the administrator's mode kept; the four programs run"

echo "-- purge all"
apt_in_root purge zel-monitor-common zel-monitor zelctl zel-mqtt zel-web >"$work/purge-all.log" 2>&1 ||
  { tail -30 "$work/purge-all.log"; fail "purge failed"; }
snapshot >"$work/after"
left=$(diff "$work/before" "$work/after" | grep -E '^[<>]' | sed 's/^[<>] //' |
  awk '{ print ($2 ~ /^\//) ? $2 : $1 }' | grep -vE "$kept" | sort -u || true)
[ -z "$left" ] || fail "purge left the root changed: $left"
in_root getent passwd zel-mqtt >/dev/null || fail "purge took the service account (policy keeps it)"
echo "purge left the root as it was, but for the service account"

echo "install check passed in $(($(date +%s) - started)) s"

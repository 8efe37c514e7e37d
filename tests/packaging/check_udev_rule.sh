#!/usr/bin/env bash
# Checks the controllers' udev rule on emulated devices: every controller's
# hidraw node gets the "uaccess" tag; other devices on the shared USB id, and
# the maker's strings on another id, do not; udev reports no error in the
# rule. `udevadm test` reads rules only from the system's folders, so it runs
# in a private mount namespace where those hold this rule alone, on hidraw
# nodes that umockdev emulates. Without root, unshare or umockdev it falls
# back to a parse check. `udevadm verify` runs too where udev has it.
#   bash check_udev_rule.sh RULE-FILE
set -euo pipefail
rule=$(realpath "$1")
name=$(basename "$rule")

# USB port | vendor | product | manufacturer string | product string | tag expected
devices=(
  "1-1|16c0|05df|Switchmaker https://switchmaker.example|ZEL0xx|uaccess"
  "1-2|16c0|05df|switchmaker https://switchmaker.example|Electric circuit switch ZEL001 '1|uaccess"
  "1-3|16c0|05df|Switchmaker https://switchmaker.example|Electric circuit switch ZEL0xx|uaccess"
  "1-4|16c0|05df|Switchmaker https://switchmaker.example|Electric circuit switch ZEL001|uaccess"
  "1-5|16c0|05df|Someone Else https://someone.example|ZEL0xx|"
  "1-6|16c0|05df|SWITCHMAKER https://switchmaker.example|ZEL0xx|"
  "1-7|16c0|05df|Switchmaker https://switchmaker.example|USB relay board|"
  "1-8|046d|c52b|Switchmaker https://switchmaker.example|ZEL0xx|"
)

if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rule"
fi

parse_check() {
  # Each rule line: comma-separated KEY[{attr}] OP "value" pairs.
  local pair='[A-Z_]+(\{[^}]+\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"[^"]*"'
  sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$rule" | grep -vE '^[[:space:]]*(#|$)' |
    grep -vxE "[[:space:]]*$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*" && {
      echo "udev rule: lines above do not parse"
      return 1
    }
  grep -q 'TAG+="uaccess"' "$rule"
  echo "udev rule: parse check passed (devices not emulated here)"
}

if [ "$(id -u)" -ne 0 ] || ! command -v udevadm >/dev/null || ! command -v umockdev-run >/dev/null ||
  ! unshare -m true 2>/dev/null; then
  echo "udev rule: needs root, udevadm, unshare and umockdev-run to emulate devices"
  parse_check
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for device in "${devices[@]}"; do
  IFS='|' read -r port vendor product maker model _ <<<"$device"
  usb=/devices/pci0000:00/0000:00:14.0/usb1/$port
  hid=$usb/$port:1.0/0003:${vendor^^}:${product^^}.$(printf %04X $((n + 1)))
  cat >>"$work/devices.umockdev" <<DEVICE
P: $hid/hidraw/hidraw$n
N: hidraw$n
E: DEVNAME=/dev/hidraw$n
E: SUBSYSTEM=hidraw

P: $hid
E: SUBSYSTEM=hid

P: $usb/$port:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: $usb
N: bus/usb/001/$(printf %03d $((n + 2)))
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=$vendor
A: idProduct=$product
A: manufacturer=$maker
A: product=$model
A: serial=0001:0002:$(printf %04x $((0x1e61 + n)))

DEVICE
  n=$((n + 1))
done

# In the namespace: udev's own state and every rules folder are empty
# tmpfs, then this rule goes where the package puts it.
unshare -m bash -s "$rule" "$work" "$n" <<'NAMESPACE' >"$work/tags" 2>"$work/log"
set -euo pipefail
rule=$1 work=$2 count=$3
mount -t tmpfs tmpfs /run
for folder in /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
  if [ -d "$folder" ]; then mount -t tmpfs tmpfs "$folder"; fi
done
cp "$rule" /usr/lib/udev/rules.d/
umockdev-run -d "$work/devices.umockdev" -- bash -c '
  for ((i = 0; i < $0; i++)); do
    echo "hidraw$i $(udevadm test --action=add /sys/class/hidraw/hidraw$i 2>>"$1/log" | sed -n "s/^TAGS=//p")"
  done' "$count" "$work"
NAMESPACE

failed=0
if ! grep -q "Reading rules file: .*$name" "$work/log"; then
  echo "udev rule: udevadm did not read $name"
  failed=1
fi
if grep -E "$name:[0-9]+" "$work/log"; then
  echo "udev rule: udev reports the lines above"
  failed=1
fi
n=0
for device in "${devices[@]}"; do
  IFS='|' read -r _ vendor product maker model expected <<<"$device"
  tags=$(sed -n "s/^hidraw$n //p" "$work/tags")
  got=; [[ $tags == *:uaccess:* ]] && got=uaccess
  if [ "$got" != "$expected" ]; then
    echo "udev rule: $vendor:$product \"$maker\" \"$model\": expected tag '${expected}', got tags '$tags'"
    failed=1
  fi
  n=$((n + 1))
done
[ $failed -eq 0 ] && echo "udev rule: udevadm test on $n emulated devices: the $(grep -c 'uaccess$' <<<"$(printf '%s\n' "${devices[@]}")") controllers tagged uaccess, the others not"
exit $failed

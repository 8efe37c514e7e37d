// Where a controller is plugged in, read from sysfs: the USB port behind a
// hidraw connection path ("1-1.4" for bus 1, hub on port 1, its port 4). It
// stays the same when the controller is plugged in again in the same place,
// unlike /dev/hidrawN, so it names one of several controllers that report
// one id across replugs and restarts.
#ifndef ZEL_HEADLESS_USB_PORT_H
#define ZEL_HEADLESS_USB_PORT_H

#include <string>

// The port of `path` ("/dev/hidrawN"), or empty for any other path or when
// sysfs does not tell.
std::string UsbPortOf(const std::string &path);
// The port in a resolved sysfs device path: the folder name of the USB
// interface (<port>:<configuration>.<interface>) up to its ':'; the last one
// on the path counts. Empty when there is none.
std::string UsbPortInSysfsPath(const std::string &devicePath);
// Where the controller at `path` sits: its USB port, else the path itself.
std::string PlaceOf(const std::string &path);

#endif

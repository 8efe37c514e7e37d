// Where a controller is plugged in, read from sysfs: the USB port behind a
// hidraw connection path ("1-1.4" for bus 1, hub on port 1, its port 4). It
// stays the same when the controller is plugged in again in the same place,
// unlike /dev/hidrawN, so it names one of several controllers that report
// one id across replugs and restarts.
#ifndef ZEL_MODEL_USB_PORT_H
#define ZEL_MODEL_USB_PORT_H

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
// The hub a port hangs from ("1-1.4" gives "1-1"); empty for a port of the
// root hub ("1-4"), whose controller has the port to itself.
std::string HubOfPort(const std::string &port);
// The bus segment of the controller at `path`: "hub 1-1" for one behind an
// external hub, whose transfers take turns with those of the hub's other
// controllers; empty for one on a root port, or when sysfs does not tell
// (each such controller is a segment of its own).
std::string BusSegmentOf(const std::string &path);

#endif

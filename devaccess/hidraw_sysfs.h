// The controllers' hidraw nodes as sysfs describes them, read without
// opening any node: no USB transfer, no permission needed. The hot-plug
// watch compares these looks; a program can also name a node it failed to
// open from what is here.
#ifndef ZEL_MODEL_HIDRAW_SYSFS_H
#define ZEL_MODEL_HIDRAW_SYSFS_H

#include <string>
#include <vector>

// One hidraw node whose HID device is a controller: our USB ids and one of
// the maker's manufacturer and product strings.
struct HidrawNode {
    std::string path;         // "/dev/hidrawN", the path hidapi opens
    std::string instance;     // the kernel's name of the HID device ("0003:16C0:05DF.0007"):
                              // new at every plug, also when the node number is reused
    std::string manufacturer; // the USB device's strings, as hidapi reads them
    std::string product;
    std::string serial;   // the HID device's HID_UNIQ
    bool passive = false; // a product that is listed but never opened for use

    bool operator==(const HidrawNode &other) const;
    bool operator!=(const HidrawNode &other) const { return !(*this == other); }
};

// Where to look: the system's folders, or a copy of them in a test.
struct HidrawSysfs {
    std::string sysfsRoot = "/sys";
    // udev's runtime folder. While udev runs (its `control` socket is there)
    // a node counts only once udev has handled it (its database entry
    // `data/cMAJOR:MINOR` exists), so that nobody opens a node before udev
    // has given it its owner and mode.
    std::string udevRunDir = "/run/udev";
};

// Every controller node present and ready, sorted by path.
std::vector<HidrawNode> ListControllerNodes(const HidrawSysfs &where);

// One node by its name ("hidraw3"); false when it is absent, not a
// controller's, or not ready. `checkReady` false skips the udev check (the
// caller has udev's word for it already).
bool DescribeControllerNode(const HidrawSysfs &where, const std::string &name, bool checkReady,
                            HidrawNode *node);

// The HID device's name in a hidraw node's sysfs path
// (".../0003:16C0:05DF.0007/hidraw/hidraw3" gives "0003:16C0:05DF.0007");
// empty when the path has no such part.
std::string HidInstanceOfHidrawPath(const std::string &syspath);

#endif

// The transport under the protocol library, chosen where the library is
// linked: the programs talk to the kernel's hidraw nodes themselves
// (zel_transport_hidraw.cpp: the nodes read from sysfs, opened and asked
// with the hidraw ioctls); behind the simulator, hidapi's C API, which the
// simulator implements (zel_transport_hidapi.cpp). Internal to devaccess.
//
// hidapi 0.13 is not used on real nodes because it cannot live with a node
// that leaves while it works on it: its enumeration takes the length of a
// uevent attribute that is no longer there, and its open uses freed memory
// when the node goes between the open and the first ioctl. Controllers
// leave at any moment (a cable pulled), so every value read here is
// checked.
#ifndef ZEL_DEVACCESS_ZEL_TRANSPORT_H
#define ZEL_DEVACCESS_ZEL_TRANSPORT_H

#include <string>
#include <vector>

#include "zel.h"

struct ZelListedNode {
    std::string path;         // what ZelOpenNode opens
    std::string manufacturer; // the USB strings, non-ASCII characters as '?'
    std::string product;
    std::string serial;
};

// Only nodes on our vendor and product ids, each with every string read;
// a node that leaves while it is listed is left out, never half read.
std::vector<ZelListedNode> ZelListNodes();

// Opens a listed node for transfers. Null when it cannot be opened: with
// *gone set when the node left meanwhile (nothing to explain), else with
// the reason (e.g. "Permission denied") in *reason, empty when the
// transport gives none.
zel_handle *ZelOpenNode(const std::string &path, std::string *reason, bool *gone);

// For the transports: a handle with the given operations, listed among the
// open handles; and the release of its memory, taking it off that list.
zel_handle *zel_handle_make(const zel_link_ops *ops, hid_device_ *hid, int fd);
void zel_handle_release(zel_handle *h);

#endif

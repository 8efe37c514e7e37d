// Reading the controllers' hidraw nodes from sysfs: the class folder's
// links, the HID device's uevent and the USB device's string attributes.
#include "hidraw_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "zel.h"

// Finds controllers by following sysfs links and reading small attribute files.
// ListControllerNodes offers every entry of the hidraw class folder to DescribeControllerNode,
// which resolves the link, checks the HID id, climbs to the USB device for its strings and, if
// asked, checks udev's state. The first step that fails drops the node. Nothing is kept between
// calls, so a caller compares two looks with this operator, where the instance separates a
// replugged device from an earlier one on the same path.
bool HidrawNode::operator==(const HidrawNode &other) const
{
    return path == other.path && instance == other.instance && manufacturer == other.manufacturer &&
           product == other.product && serial == other.serial && passive == other.passive;
}

namespace {

// A small sysfs file, without its trailing line ends; false when unreadable.
bool ReadSmallFile(const std::string &path, std::string *text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    std::string out;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        // A longer text is cut, not refused: with full 4096-byte reads the loop ends after the
        // seventeenth, at 69632 bytes.
        if (out.size() > 64 * 1024)
            break; // no attribute we read is this long
    }
    close(fd);
    // The callers match the text exactly against tables or build a file name from it, so a line
    // end left here would make both fail.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    *text = std::move(out);
    return true;
}

bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The value of KEY= in a uevent file's text; false when absent.
bool UeventValue(const std::string &uevent, const char *key, std::string *value)
{
    // The "=" is part of the match, so a longer key that merely begins with this one is not taken
    // for it.
    const std::string prefix = std::string(key) + "=";
    size_t start = 0;
    // `start` may equal the size, which compare() accepts, but not exceed it, which would throw.
    while (start <= uevent.size()) {
        size_t end = uevent.find('\n', start);
        if (end == std::string::npos)
            end = uevent.size();
        if (uevent.compare(start, prefix.size(), prefix) == 0) {
            *value = uevent.substr(start + prefix.size(), end - start - prefix.size());
            return true;
        }
        start = end + 1;
    }
    return false;
}

// "a/b/../c" as "a/c", lexically: sysfs links are relative and the folders
// they pass through are real ones, so no link inside them is skipped.
std::string Normalize(const std::string &path)
{
    // Works as a stack: ".." drops the last folder kept, and at the root it does nothing. The
    // result starts with "/" and has no trailing one; it is empty when no part is left.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += "/" + part;
    return out;
}

std::string Parent(const std::string &path)
{
    // "/a/b" gives "/a", and "/a" gives an empty text, which ends the climb in
    // DescribeControllerNode.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

template <size_t N> bool IsOneOf(const std::string &text, const char *const (&list)[N])
{
    for (const char *entry : list)
        if (text == entry)
            return true;
    return false;
}

// HID_ID is "BUS:VENDOR:PRODUCT" in hex; the controllers are USB devices.
bool IsControllerHidId(const std::string &hidId)
{
    unsigned bus = 0, vendor = 0, product = 0;
    char tail = 0;
    // `tail` converts only if something follows the third number; the count is then 4 and the id
    // is refused. Leading zeros do not matter to %x.
    if (sscanf(hidId.c_str(), "%x:%x:%x%c", &bus, &vendor, &product, &tail) != 3)
        return false;
    return bus == 0x03 && vendor == ZEL_VENDOR_ID && product == ZEL_PRODUCT_ID;
}

// udev has handled the node, or udev does not run here.
bool ReadyForUse(const HidrawSysfs &where, const std::string &hidrawDir)
{
    if (!Exists(where.udevRunDir + "/control"))
        return true;
    std::string devNumber;
    // A node whose number cannot be read counts as not ready. "240:3" leads to the entry
    // data/c240:3.
    if (!ReadSmallFile(hidrawDir + "/dev", &devNumber) || devNumber.empty())
        return false;
    return Exists(where.udevRunDir + "/data/c" + devNumber);
}

} // namespace

std::string HidInstanceOfHidrawPath(const std::string &syspath)
{
    const std::string path = Normalize(syspath);
    const size_t hidraw = path.rfind("/hidraw/");
    // A match at 0 has no folder before it, and `hidraw - 1` below would wrap around.
    if (hidraw == std::string::npos || hidraw == 0)
        return std::string();
    const size_t slash = path.rfind('/', hidraw - 1);
    // 8 is the length of "/hidraw/": only the node's own folder may follow, nothing deeper.
    if (slash == std::string::npos || path.find('/', hidraw + 8) != std::string::npos)
        return std::string();
    // The kernel names HID devices "BUS:VENDOR:PRODUCT.SEQUENCE" in hex.
    std::string name = path.substr(slash + 1, hidraw - slash - 1);
    unsigned bus, vendor, product, sequence;
    char tail;
    // This also refuses the class path "/sys/class/hidraw/hidraw3", where the part before
    // "/hidraw/" is "class".
    if (sscanf(name.c_str(), "%x:%x:%x.%x%c", &bus, &vendor, &product, &sequence, &tail) != 4)
        return std::string();
    return name;
}

bool DescribeControllerNode(const HidrawSysfs &where, const std::string &name, bool checkReady,
                            HidrawNode *node)
{
    // Also drops the "." and ".." that readdir returns. Without a slash the name stays a single
    // entry when joined to the paths below.
    if (name.compare(0, 6, "hidraw") != 0 || name.find('/') != std::string::npos)
        return false;
    const std::string classDir = where.sysfsRoot + "/class/hidraw";
    char target[PATH_MAX];
    const ssize_t length = readlink((classDir + "/" + name).c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    // readlink does not terminate the text; the size passed to it left room for this byte.
    target[length] = '\0';
    // The class entry links to the node's folder in the device tree:
    // .../USB device/interface/HID device/hidraw/hidrawN.
    const std::string linkTarget = target;
    std::string hidrawDir;
    // Both forms are rebased on sysfsRoot, so a copied tree is never left for the real one.
    // "../../devices/x/hidraw/hidraw3" becomes "/devices/x/hidraw/hidraw3" under the root.
    if (linkTarget.compare(0, 5, "/sys/") == 0)
        hidrawDir = where.sysfsRoot + Normalize(linkTarget.substr(4));
    else if (linkTarget[0] != '/')
        hidrawDir = where.sysfsRoot + Normalize("class/hidraw/" + linkTarget);
    else
        return false;
    // Filled locally and moved out only at the end, so a refusal leaves the caller's node
    // untouched.
    HidrawNode found;
    found.instance = HidInstanceOfHidrawPath(hidrawDir);
    if (found.instance.empty())
        return false;
    const std::string hidDir = Parent(Parent(hidrawDir));

    std::string uevent, hidId;
    if (!ReadSmallFile(hidDir + "/uevent", &uevent) || !UeventValue(uevent, "HID_ID", &hidId) ||
        !IsControllerHidId(hidId))
        return false;
    // The result is ignored on purpose: a device without this key is still listed, with an empty
    // serial.
    UeventValue(uevent, "HID_UNIQ", &found.serial);

    // The USB device is the nearest folder above that says so.
    std::string usbDir = Parent(hidDir);
    bool usbFound = false;
    // The first folder tried is normally the USB interface, whose DEVTYPE differs, and the second
    // the device itself. An unreadable uevent just moves the search one level up.
    for (int level = 0; level < 3 && !usbDir.empty() && !usbFound; ++level) {
        std::string usbUevent, devtype;
        usbFound = ReadSmallFile(usbDir + "/uevent", &usbUevent) &&
                   UeventValue(usbUevent, "DEVTYPE", &devtype) && devtype == "usb_device";
        if (!usbFound)
            usbDir = Parent(usbDir);
    }
    if (!usbFound || !ReadSmallFile(usbDir + "/manufacturer", &found.manufacturer) ||
        !ReadSmallFile(usbDir + "/product", &found.product))
        return false;
    if (!IsOneOf(found.manufacturer, zel_manufacturers))
        return false;
    // A passive product is still reported, only flagged; a product in neither table is refused.
    if (IsOneOf(found.product, zel_passive_products))
        found.passive = true;
    else if (!IsOneOf(found.product, zel_products))
        return false;

    if (checkReady && !ReadyForUse(where, hidrawDir))
        return false;
    found.path = "/dev/" + name;
    *node = std::move(found);
    return true;
}

std::vector<HidrawNode> ListControllerNodes(const HidrawSysfs &where)
{
    std::vector<HidrawNode> nodes;
    DIR *dir = opendir((where.sysfsRoot + "/class/hidraw").c_str());
    // A missing class folder gives the same empty list as having no controller.
    if (!dir)
        return nodes;
    while (const dirent *entry = readdir(dir)) {
        HidrawNode node;
        // An entry that vanishes after readdir returned it fails a read in there and is left out.
        if (DescribeControllerNode(where, entry->d_name, true, &node))
            nodes.push_back(std::move(node));
    }
    closedir(dir);
    // readdir promises no order, so sorting makes two looks comparable element by element. The
    // order is textual: hidraw10 comes before hidraw2.
    std::sort(nodes.begin(), nodes.end(),
              [](const HidrawNode &a, const HidrawNode &b) { return a.path < b.path; });
    return nodes;
}

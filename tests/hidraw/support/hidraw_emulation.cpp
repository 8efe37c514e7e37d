/*
 * Places emulated USB HID devices on a umockdev testbed, so that programs started under its
 * preload library find them in sysfs and talk to them through hidraw ioctls. Plugging builds a
 * fresh device tree and node, and unplugging takes them away, while the device record with its
 * controller, faults and transcript stays for the next plug. Ioctls arrive through OnIoctl in
 * Answer, which checks that the node belongs to the current plug, applies an injected fault, asks
 * the simulated controller and records the exchange. One mutex guards the device records. The
 * functions at the end turn a root process into nobody and keep needed files readable afterwards.
 */
#include "hidraw_emulation.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <umockdev.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zelhidraw {

namespace {

using Lock = std::lock_guard<std::mutex>;

const char kPreloadLibrary[] = "libumockdev-preload.so.0";

// Takes each wchar_t as one whole code point and encodes it in one to four bytes. For example
// U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string Utf8(const std::wstring &text)
{
    std::string out;
    for (wchar_t wc : text) {
        // No such character (past U+10FFFF, or negative where wchar_t is
        // signed, as on x86 but not on ARM): U+FFFD.
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the wrap of a negative unit is wanted
        const auto unit = static_cast<uint32_t>(wc);
        const uint32_t c = unit > 0x10FFFF ? 0xFFFDu : unit;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82
            // AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...)
{
    // vsnprintf cuts longer output to 511 characters. The callers here format only numbers with
    // short fixed text; strings of unknown length, such as product names, are joined with +
    // instead.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    for (uint8_t b : bytes)
        out += Format("%02X", b);
    return out;
}

// Sysfs attribute values are single lines: a string that would break the
// description format is cut at its first line end.
std::string OneLine(const std::string &text)
{
    // Without a line end find_first_of gives npos, and substr then returns the whole text.
    // "Pump\nhouse" becomes "Pump".
    return text.substr(0, text.find_first_of("\r\n"));
}

// Compares only the type and number fields of the request. The feature requests also encode the
// caller's buffer length, so comparing whole request values would match a single length only; the
// 0 in HIDIOCGFEATURE(0) therefore plays no part.
Ioctl Classify(unsigned long request)
{
    if (_IOC_TYPE(request) != 'H')
        return Ioctl::Other;
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE):
        return Ioctl::DescriptorSize;
    case _IOC_NR(HIDIOCGRDESC):
        return Ioctl::Descriptor;
    case _IOC_NR(HIDIOCGRAWINFO):
        return Ioctl::RawInfo;
    case _IOC_NR(HIDIOCGFEATURE(0)):
        return Ioctl::GetFeature;
    case _IOC_NR(HIDIOCSFEATURE(0)):
        return Ioctl::SetFeature;
    default:
        return Ioctl::Other;
    }
}

} // namespace

const char *IoctlName(Ioctl op)
{
    switch (op) {
    case Ioctl::DescriptorSize:
        return "HIDIOCGRDESCSIZE";
    case Ioctl::Descriptor:
        return "HIDIOCGRDESC";
    case Ioctl::RawInfo:
        return "HIDIOCGRAWINFO";
    case Ioctl::GetFeature:
        return "HIDIOCGFEATURE";
    case Ioctl::SetFeature:
        return "HIDIOCSFEATURE";
    default:
        return "other";
    }
}

// Builds 14 bytes of header, 8 bytes for each of the seven feature reports and the closing byte,
// 71 in all. The same bytes go into sysfs and into the ioctl answers, so a program sees one
// descriptor whichever way it asks.
std::vector<uint8_t> ControllerReportDescriptor(int bulkSize)
{
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection (application)
        0x15, 0x00,       // logical minimum 0
        0x26, 0xFF, 0x00, // logical maximum 255
        0x75, 0x08,       // report size 8 bits
    };
    const int reports[][2] = {{zelsim::kReportBulk, bulkSize},
                              {zelsim::kReportInfo, zelsim::kInfoSize},
                              {zelsim::kReportState, zelsim::kStateSize},
                              {zelsim::kReportCommand, zelsim::kCommandSize},
                              {zelsim::kReportSubcommand, zelsim::kSubcommandSize},
                              {zelsim::kReportValues, zelsim::kValuesSize},
                              {zelsim::kReportExtra, zelsim::kExtraSize}};
    for (const auto &report : reports) {
        // The sizes include the report id byte, which a descriptor does not count, hence the minus
        // one: a bulk size of 64 is declared as 63. The count item has one data byte, so a size
        // above 256 would not fit.
        const uint8_t id = static_cast<uint8_t>(report[0]),
                      count = static_cast<uint8_t>(report[1] - 1);
        d.insert(d.end(),
                 {0x85, id, 0x95, count, 0x09, 0x01, 0xB1, 0x02}); // feature (data, variable)
    }
    d.push_back(0xC0); // end collection
    return d;
}

// One emulated device with its controller (null for other HID devices).
struct EmulatedHidraw::Device {
    std::unique_ptr<zelsim::Controller> controller;
    zelsim::ControllerSpec spec; // ids, strings and serial prefix of a controller
    OtherDevice other;

    bool plugged = false;
    // Raised at each plug and copied into that plug's Node. A node whose number differs belongs to
    // an earlier plug and is answered with ENODEV.
    int plugSeq = 0;
    int usbPort = 0;
    // Rewritten at each plug, because the HID and hidraw numbers in them change. charLink is empty
    // when there is no link to remove.
    std::string usbPath, interfacePath, hidPath, hidrawPath, charLink;
    std::string node; // /dev/hidrawN
    std::string serial;
    // Kept across unplugging, since each plug creates a new node that needs its permissions set
    // again.
    mode_t mode = 0666;
    std::chrono::steady_clock::time_point addedAt;

    std::vector<Transfer> transcript;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<Fault> faults;

    uint16_t VendorId() const { return controller ? spec.vendorId : other.vendorId; }
    uint16_t ProductId() const { return controller ? spec.productId : other.productId; }
    // Finds the first fault that fits, where a reportId of -1 in the fault fits any report, and
    // copies it to `hit` before it may be erased. The caller must hold the mutex.
    bool TakeFault(Ioctl op, int reportId, Fault *hit)
    {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->op != op || (it->reportId != -1 && it->reportId != reportId))
                continue;
            *hit = *it;
            // A positive count is used up: 2 becomes 1 at the first hit, and at the second it
            // reaches 0 and the fault goes. A negative count never runs out.
            if (it->times > 0 && --it->times == 0)
                faults.erase(it);
            return true;
        }
        return false;
    }
};

// One hidraw node of one plug. Nodes outlive their plug so that a program
// still holding one gets ENODEV, as from the kernel.
struct EmulatedHidraw::Node {
    EmulatedHidraw *hidraw;
    DeviceRef ref;
    int plugSeq;
    // This reference belongs to the node and is released in the destructor of EmulatedHidraw.
    UMockdevIoctlBase *handler;
};

namespace {

// `data` is the Node given to g_signal_connect. Its address stays valid because nodes_ holds the
// nodes by pointer until the testbed is gone.
gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *node = static_cast<EmulatedHidraw::Node *>(data);
    return node->hidraw->Answer(*node, client);
}

} // namespace

EmulatedHidraw::EmulatedHidraw()
{
    UMockdevTestbed *testbed = umockdev_testbed_new();
    if (!testbed)
        throw std::runtime_error("umockdev testbed could not be created");
    testbed_ = testbed;
}

// Unplugs under the lock but releases the testbed outside it, because an ioctl still being
// answered needs the same mutex. The handlers and their nodes go last, after the testbed that
// calls them.
EmulatedHidraw::~EmulatedHidraw()
{
    auto *testbed = static_cast<UMockdevTestbed *>(testbed_);
    {
        Lock lock(mutex_);
        for (auto &entry : devices_)
            if (entry.second->plugged)
                UnplugLocked(*entry.second);
    }
    g_object_unref(testbed);
    for (auto &node : nodes_)
        g_object_unref(node->handler);
}

// umockdev hands over a string that the caller must free, so it is copied first. A null result
// gives an empty path.
std::string EmulatedHidraw::RootDir() const
{
    gchar *root = umockdev_testbed_get_root_dir(static_cast<UMockdevTestbed *>(testbed_));
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

// Settings in NAME=value form for a child process. Both are needed: the first loads the library
// that redirects file access, the second tells it which testbed to use.
std::vector<std::string> EmulatedHidraw::PreloadEnvironment() const
{
    return {std::string("LD_PRELOAD=") + kPreloadLibrary, "UMOCKDEV_DIR=" + RootDir()};
}

// The caller must hold the mutex. The pointer stays good after a later unplug, since devices are
// not erased from the map while the object lives.
EmulatedHidraw::Device *EmulatedHidraw::Find(DeviceRef dev)
{
    auto it = devices_.find(dev);
    return it == devices_.end() ? nullptr : it->second.get();
}

DeviceRef EmulatedHidraw::PlugController(const zelsim::ControllerSpec &spec)
{
    auto device = std::make_unique<Device>();
    device->controller = std::make_unique<zelsim::Controller>(spec);
    device->spec = spec;
    return Add(std::move(device));
}

DeviceRef EmulatedHidraw::PlugOther(const OtherDevice &other)
{
    auto device = std::make_unique<Device>();
    device->other = other;
    return Add(std::move(device));
}

DeviceRef EmulatedHidraw::Add(std::unique_ptr<Device> device)
{
    Lock lock(mutex_);
    DeviceRef ref = nextRef_++;
    // The reference doubles as the USB port, so that two devices never share a sysfs path and a
    // device plugged back returns to its own port.
    device->usbPort = ref;
    Device &placed = *device;
    devices_[ref] = std::move(device);
    PlugLocked(placed);
    return ref;
}

// Builds the tree, attaches the ioctl handler, then sets the device number and permissions.
// `plugged` is set last, so until then the node answers ENODEV. The caller must hold the mutex and
// pass a device that is in devices_ and not plugged. A refusal by umockdev is thrown as a
// runtime_error.
void EmulatedHidraw::PlugLocked(Device &device)
{
    auto *testbed = static_cast<UMockdevTestbed *>(testbed_);
    DeviceRef ref = 0;
    for (auto &entry : devices_)
        if (entry.second.get() == &device)
            ref = entry.first;

    std::string manufacturer, product;
    const bool strings = !(device.controller && device.spec.nullStrings);
    if (device.controller) {
        manufacturer = Utf8(device.spec.manufacturer);
        product = Utf8(device.spec.product);
        // A serial given in the spec wins. Otherwise it is made from the two prefix numbers and
        // the device id: 0x12, 0x34 and 0xa1 give "0012:0034:00a1".
        if (!device.spec.serial.empty())
            device.serial = Utf8(device.spec.serial);
        else
            device.serial =
                Format("%04x:%04x:%04x", device.spec.serialPrefix[0], device.spec.serialPrefix[1],
                       static_cast<unsigned>(device.controller->DeviceId()));
    } else {
        manufacturer = Utf8(device.other.manufacturer);
        product = Utf8(device.other.product);
        device.serial = Utf8(device.other.serial);
    }
    // Clears the stored serial as well, so SerialOf and HID_UNIQ are empty too. Further down the
    // three USB string attributes are then left out altogether, which differs from being present
    // but empty.
    if (!strings)
        manufacturer = product = device.serial = "";
    manufacturer = OneLine(manufacturer);
    product = OneLine(product);
    device.serial = OneLine(device.serial);

    // Both numbers are new at every plug, so a device plugged back gets another /dev/hidrawN. A
    // program has to find it again and cannot go on using the old path.
    const int hidraw = nextHidraw_++;
    const int hidSeq = nextHidSeq_++;
    const uint16_t vid = device.VendorId(), pid = device.ProductId();
    const std::string port = Format("1-%d", device.usbPort);
    // Each path extends the one before. Port 3 gives .../usb1/1-3, then the interface 1-3:1.0
    // below it, then the HID device and its hidraw node.
    device.usbPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    device.interfacePath = device.usbPath + "/" + port + ":1.0";
    device.hidPath = device.interfacePath + Format("/0003:%04X:%04X.%04X", vid, pid, hidSeq);
    device.hidrawPath = device.hidPath + Format("/hidraw/hidraw%d", hidraw);
    device.node = Format("/dev/hidraw%d", hidraw);

    const int bulk = device.controller ? device.controller->BulkSize() : 64;
    const std::string name = manufacturer.empty() ? product : manufacturer + " " + product;
    std::string tree;
    // The description wants paths without the leading "/sys", which are the four characters cut
    // off here and in the other P: lines.
    tree += "P: " + device.usbPath.substr(4) + "\n";
    // The bus device number is the port plus one, and the node name, DEVNUM and devnum must agree
    // on it: port 3 gives 004, 004 and 4.
    tree += Format("N: bus/usb/001/%03d\n", device.usbPort + 1);
    tree += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    tree += Format("E: BUSNUM=001\nE: DEVNUM=%03d\n", device.usbPort + 1);
    tree += Format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n", vid, pid);
    tree += Format("A: busnum=1\nA: devnum=%d\nA: speed=1.5\n", device.usbPort + 1);
    if (strings)
        tree += "A: manufacturer=" + manufacturer + "\nA: product=" + product +
                "\nA: serial=" + device.serial + "\n";
    tree += "\n";
    tree += "P: " + device.interfacePath.substr(4) + "\n";
    tree += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n";
    tree += "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n";
    tree += "P: " + device.hidPath.substr(4) + "\n";
    tree += "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
    tree += Format("E: HID_ID=0003:%08X:%08X\n", vid, pid);
    tree += "E: HID_NAME=" + name + "\n";
    tree += "E: HID_PHYS=usb-0000:00:14.0-" + std::to_string(device.usbPort) + "/input0\n";
    tree += "E: HID_UNIQ=" + device.serial + "\n";
    // The bytes are written as hex digits, two for each. Devices without a controller use the same
    // descriptor with a bulk size of 64, as the descriptor ioctls do.
    tree += "H: report_descriptor=" + Hex(ControllerReportDescriptor(bulk)) + "\n\n";
    tree += "P: " + device.hidrawPath.substr(4) + "\n";
    tree += Format("N: hidraw%d\n", hidraw);
    tree += "E: SUBSYSTEM=hidraw\nE: DEVNAME=" + device.node + "\n";
    // Two levels up from HID device/hidraw/hidrawN is the HID device itself, which is how a
    // program gets from the node to its parent.
    tree += "L: device=../..\n";

    GError *error = nullptr;
    // Taken before the tree is added, so that the time is not later than the first moment at which
    // a program can see the node.
    device.addedAt = std::chrono::steady_clock::now();
    if (!umockdev_testbed_add_from_string(testbed, tree.c_str(), &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev rejected the device tree: " + text);
    }

    auto node = std::make_unique<Node>();
    node->hidraw = this;
    node->ref = ref;
    // From here on the nodes of earlier plugs no longer match the device.
    node->plugSeq = ++device.plugSeq;
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
    if (!umockdev_testbed_attach_ioctl(testbed, device.node.c_str(), node->handler, &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev could not attach to " + device.node + ": " + text);
    }
    // Kept even after unplugging: the signal handler holds a bare pointer to the node, and a
    // program with the old node open may still send ioctls through it.
    nodes_.push_back(std::move(node));

    // umockdev 0.17 does not fake fstat of the node: the program sees the
    // device number of the terminal behind it. Give the hidraw device that
    // number, so that hidapi's look-up from an open handle finds it.
    const std::string root = RootDir();
    struct stat st;
    if (stat((root + device.node).c_str(), &st) == 0) {
        const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
        // The properties, the "dev" attribute and the link under /sys/dev/char must all carry the
        // same pair, as a look-up may start from any of them.
        umockdev_testbed_set_property_int(testbed, device.hidrawPath.c_str(), "MAJOR",
                                          static_cast<gint>(maj));
        umockdev_testbed_set_property_int(testbed, device.hidrawPath.c_str(), "MINOR",
                                          static_cast<gint>(min));
        umockdev_testbed_set_attribute(testbed, device.hidrawPath.c_str(), "dev",
                                       Format("%u:%u", maj, min).c_str());
        const std::string charDir = root + "/sys/dev/char";
        // The results are ignored because both folders exist already from the second plug on.
        mkdir((root + "/sys/dev").c_str(), 0755);
        mkdir(charDir.c_str(), 0755);
        device.charLink = charDir + Format("/%u:%u", maj, min);
        // A link left under this number by another device would make symlink fail, as terminal
        // numbers can be used again.
        unlink(device.charLink.c_str());
        // Seen from /sys/dev/char, "../.." is /sys, and the rest is the hidraw path without its
        // "/sys". If the link cannot be made, the name is forgotten so that unplugging does not
        // remove a link it did not create.
        if (symlink(("../.." + device.hidrawPath.substr(4)).c_str(), device.charLink.c_str()) != 0)
            device.charLink.clear();
    }
    chmod((root + device.node).c_str(), device.mode);
    device.plugged = true;
}

// Removes the traces of the current plug but keeps the device record, so faults, transcript and
// controller state carry over to the next plug. The caller must hold the mutex.
void EmulatedHidraw::UnplugLocked(Device &device)
{
    auto *testbed = static_cast<UMockdevTestbed *>(testbed_);
    if (!device.charLink.empty())
        unlink(device.charLink.c_str());
    device.charLink.clear();
    // Sent while the devices are still in the testbed, since each event names an existing device.
    if (removeUevents_)
        for (const std::string *path :
             {&device.hidrawPath, &device.hidPath, &device.interfacePath, &device.usbPath})
            umockdev_testbed_uevent(testbed, path->c_str(), "remove");
    // The node goes first, so that a program opening it meanwhile is told
    // ENOENT, as by a kernel, rather than finding a node whose ioctl socket
    // umockdev has just removed (its preload then ends the program).
    unlink((RootDir() + device.node).c_str());
    // From the hidraw device up to the USB device, so that no parent is removed before what lies
    // below it.
    for (const std::string *path :
         {&device.hidrawPath, &device.hidPath, &device.interfacePath, &device.usbPath})
        umockdev_testbed_remove_device(testbed, path->c_str());
    device.plugged = false;
}

void EmulatedHidraw::Unplug(DeviceRef dev)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev); device && device->plugged)
        UnplugLocked(*device);
}

// Plugs the same record in again, with its controller as it was. An unknown or already plugged
// device is left alone, as Unplug leaves one that is not plugged.
void EmulatedHidraw::Replug(DeviceRef dev)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev); device && !device->plugged)
        PlugLocked(*device);
}

// Affects later unplugs only.
void EmulatedHidraw::SendRemoveUevents(bool on)
{
    Lock lock(mutex_);
    removeUevents_ = on;
}

bool EmulatedHidraw::IsPlugged(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device && device->plugged;
}

std::vector<DeviceRef> EmulatedHidraw::Devices()
{
    Lock lock(mutex_);
    std::vector<DeviceRef> refs;
    for (auto &entry : devices_)
        refs.push_back(entry.first);
    return refs;
}

// The time of the latest plug, also while unplugged; an unknown device gives the clock's zero
// point.
std::chrono::steady_clock::time_point EmulatedHidraw::NodeAddedAt(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device ? device->addedAt : std::chrono::steady_clock::time_point();
}

std::string EmulatedHidraw::NodePath(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device && device->plugged ? device->node : std::string();
}

std::string EmulatedHidraw::SerialOf(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device ? device->serial : std::string();
}

void EmulatedHidraw::SetNodeMode(DeviceRef dev, mode_t mode)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    if (!device)
        return;
    // Stored even while unplugged, so that the next plug uses it.
    device->mode = mode;
    if (device->plugged)
        chmod((RootDir() + device->node).c_str(), mode);
}

void EmulatedHidraw::RemoveHidUevent(DeviceRef dev)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev); device && device->plugged) {
        // A folder in its place: reading it fails as reading the attribute
        // of a device the kernel is removing does, also for root.
        const std::string uevent = RootDir() + device->hidPath + "/uevent";
        // The file has to go first, because mkdir fails on a name that exists. The node itself
        // still answers, and the next plug has a new HID path with a readable attribute.
        unlink(uevent.c_str());
        mkdir(uevent.c_str(), 0755);
    }
}

// A count of 0 is dropped here, because TakeFault would take it for a fault without end. Faults
// can also be set while the device is unplugged.
void EmulatedHidraw::InjectFault(DeviceRef dev, const Fault &fault)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev); device && fault.times != 0)
        device->faults.push_back(fault);
}

void EmulatedHidraw::ClearFaults(DeviceRef dev)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev))
        device->faults.clear();
}

// Returns a copy made under the lock, so the caller can walk through it while programs go on
// sending ioctls.
std::vector<Transfer> EmulatedHidraw::Transcript(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device ? device->transcript : std::vector<Transfer>();
}

void EmulatedHidraw::ClearTranscript(DeviceRef dev)
{
    Lock lock(mutex_);
    if (Device *device = Find(dev)) {
        device->transcript.clear();
        device->commands.clear();
    }
}

std::vector<std::vector<uint8_t>> EmulatedHidraw::SentCommands(DeviceRef dev)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    return device ? device->commands : std::vector<std::vector<uint8_t>>();
}

// `fn` runs with the mutex held, which keeps ioctls from changing the controller meanwhile. It
// must not call a method of this class that takes the lock, as the mutex is not recursive and the
// call would hang. It also works on an unplugged controller.
bool EmulatedHidraw::WithController(DeviceRef dev,
                                    const std::function<void(zelsim::Controller &)> &fn)
{
    Lock lock(mutex_);
    Device *device = Find(dev);
    if (!device || !device->controller)
        return false;
    fn(*device->controller);
    return true;
}

// Resolves the caller's buffer, settles and records the answer under the lock, then waits out any
// injected delay and completes the ioctl without it. Both ways out complete the client, which
// otherwise would stay blocked in its ioctl.
bool EmulatedHidraw::Answer(Node &node, void *clientPointer)
{
    auto *client = static_cast<UMockdevIoctlClient *>(clientPointer);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const Ioctl op = Classify(request);
    // The length is part of the request number, so a feature request carries the size of the
    // caller's buffer here.
    const size_t size = _IOC_SIZE(request);

    GError *error = nullptr;
    UMockdevIoctlData *data = nullptr;
    if (op != Ioctl::Other && size > 0) {
        data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
        if (!data) {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
    }
    // Null for requests of another kind and for those without a size.
    uint8_t *bytes = data ? reinterpret_cast<uint8_t *>(data->data) : nullptr;

    long result = -1;
    int err = 0;
    int delayMs = 0;
    {
        Lock lock(mutex_);
        Device *device = Find(node.ref);
        // Stamped on arrival, before any injected delay. A request that is refused keeps the
        // result -1.
        Transfer record{op, -1, static_cast<int>(size),          -1,
                        0,  {}, std::chrono::steady_clock::now()};
        // A feature buffer starts with the report id, for reading as well as for writing.
        if ((op == Ioctl::GetFeature || op == Ioctl::SetFeature) && size > 0)
            record.reportId = bytes[0];
        Fault fault;
        // Taken before the plug check, so an ioctl on an old node also uses up one count of a
        // fitting fault and waits its delay, though it is told ENODEV.
        const bool faulted = device && device->TakeFault(op, record.reportId, &fault);

        // Comes before an injected error: a device that is gone reports ENODEV whatever faults are
        // set. The third test catches a node from before an unplug and replug.
        if (!device || !device->plugged || device->plugSeq != node.plugSeq) {
            err = ENODEV;
        } else if (faulted && fault.error) {
            err = fault.error;
        } else {
            switch (op) {
            case Ioctl::DescriptorSize: {
                const int bulk = device->controller ? device->controller->BulkSize() : 64;
                const int descriptorSize =
                    static_cast<int>(ControllerReportDescriptor(bulk).size());
                memcpy(bytes, &descriptorSize, sizeof descriptorSize);
                result = 0;
                break;
            }
            case Ioctl::Descriptor: {
                auto *out = reinterpret_cast<hidraw_report_descriptor *>(bytes);
                const auto descriptor = ControllerReportDescriptor(
                    device->controller ? device->controller->BulkSize() : 64);
                // The caller sets the size it wants before the call. With the 71-byte descriptor,
                // asking for 72 is EINVAL and asking for 10 copies the first 10.
                if (out->size > descriptor.size() || out->size > HID_MAX_DESCRIPTOR_SIZE) {
                    err = EINVAL;
                } else {
                    memcpy(out->value, descriptor.data(), out->size);
                    result = 0;
                }
                break;
            }
            case Ioctl::RawInfo: {
                auto *out = reinterpret_cast<hidraw_devinfo *>(bytes);
                out->bustype = 3; // BUS_USB
                // The field is signed, so an id from 0x8000 up is stored as a negative number with
                // the same 16 bits.
                out->vendor = static_cast<__s16>(device->VendorId());
                out->product = static_cast<__s16>(device->ProductId());
                result = 0;
                break;
            }
            case Ioctl::GetFeature: {
                std::vector<unsigned char> report;
                if (device->controller && size > 0)
                    report = device->controller->Report(bytes[0]);
                // Empty when the controller has no such report, and also for a device without a
                // controller.
                if (report.empty()) {
                    err = EPIPE;
                } else {
                    // The shorter of the two: a 64-byte report read into a 16-byte buffer copies
                    // 16 bytes and returns 16.
                    size_t n = std::min(size, report.size());
                    memcpy(bytes, report.data(), n);
                    record.data.assign(bytes, bytes + n);
                    result = static_cast<long>(n);
                }
                break;
            }
            case Ioctl::SetFeature:
                // Recorded before the controller decides, so the transcript also shows reports
                // that it refuses.
                record.data.assign(bytes, bytes + size);
                if (device->controller &&
                    device->controller->Receive(bytes, static_cast<int>(size))) {
                    result = static_cast<long>(size);
                    // Only commands that the controller accepted reach SentCommands.
                    if (bytes[0] == zelsim::kReportCommand)
                        device->commands.emplace_back(bytes, bytes + zelsim::kCommandSize);
                } else {
                    err = EPIPE;
                }
                break;
            default:
                err = ENOTTY;
                break;
            }
            // Changes just the returned length of a request that succeeded; the data stays as
            // copied. A count of 10 on a 64-byte read returns 10 with all 64 bytes in the buffer.
            // A count of 0 also applies, and a negative one leaves the result alone.
            if (faulted && fault.count >= 0 && result >= 0)
                result = fault.count;
        }
        if (faulted)
            delayMs = fault.delayMs;
        // Filled in after the fault, so the transcript shows what the program was told.
        record.result = err ? -1 : static_cast<int>(result);
        record.error = err;
        if (device)
            device->transcript.push_back(std::move(record));
    }
    if (err)
        result = -1;
    if (delayMs > 0) // outside the lock: the hidraw goes on meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (data)
        umockdev_ioctl_data_unref(data);
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

namespace {

const uid_t kNobody = 65534;

// Whether nobody could read the file (and run it, when it is a program).
bool NobodyReaches(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    // A file that its owner may run counts as a program and needs both rights; any other file
    // needs reading only.
    const int wanted = (info.st_mode & S_IXUSR) ? (R_OK | X_OK) : R_OK;
    // Tried in a child because giving up root cannot be undone. Any failure, of the fork, the drop
    // or the access, counts as not reachable.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        _exit(access(path.c_str(), wanted) == 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folders of the copies, removed when the process ends (by then it runs
// as nobody, who owns them).
std::vector<std::string> &CopyFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

void RemoveCopies()
{
    for (const std::string &folder : CopyFolders())
        std::filesystem::remove_all(folder);
}

bool CopyFile(const std::string &from, const std::string &to, mode_t mode, std::string *why)
{
    // Without options copy_file refuses to overwrite, so `to` must not exist yet.
    std::error_code error;
    if (!std::filesystem::copy_file(from, to, error)) {
        *why = "cannot copy " + from + " to " + to + ": " + error.message();
        return false;
    }
    if (chmod(to.c_str(), mode) != 0 || chown(to.c_str(), kNobody, kNobody) != 0) {
        *why = "cannot hand " + to + " to nobody: " + strerror(errno);
        return false;
    }
    return true;
}

// Why the process still has root's rights (a function's own object, so a
// test may drop root before main).
std::string &StayedRoot()
{
    static std::string reason = "root opens any node";
    return reason;
}

bool BecomeNobody()
{
    // The user id goes last: once it is nobody's, the process may no longer change its groups.
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// The first of `programs` that nobody may not run, or "".
std::string UnreachableByNobody(const std::vector<std::string> &programs)
{
    for (const std::string &program : programs) {
        // One child per program, each dropping root for itself while this process keeps it. A
        // failed fork names the program as unreachable, so the caller stays root.
        const pid_t child = fork();
        if (child == 0)
            _exit(BecomeNobody() && access(program.c_str(), X_OK) == 0 ? 0 : 1);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return program;
    }
    return "";
}

// The suppressions file named in LSAN_OPTIONS, or "".
std::string LeakSuppressionsFile()
{
    const char *options = getenv("LSAN_OPTIONS");
    if (!options)
        return "";
    const std::string text = options;
    const std::string key = "suppressions=";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    // The value runs to the next colon or to the end: "verbosity=1:suppressions=/a/b.supp:x=0"
    // gives "/a/b.supp".
    const size_t start = at + key.size();
    const size_t end = text.find(':', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A copy of the X server's cookie file that nobody may read.
void HandOnXAuthority()
{
    // Must run before root is dropped, because the original may be readable by root alone and
    // handing over a file needs root. On any failure XAUTHORITY stays as it was.
    const char *path = getenv("XAUTHORITY");
    if (!path || !*path)
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    char copy[] = "/tmp/zel-hidraw-xauth-XXXXXX";
    const int fd = mkstemp(copy);
    if (fd < 0)
        return;
    const std::string cookie((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const bool written =
        write(fd, cookie.data(), cookie.size()) == static_cast<ssize_t>(cookie.size()) &&
        fchown(fd, kNobody, kNobody) == 0;
    close(fd);
    if (!written) {
        unlink(copy);
        return;
    }
    setenv("XAUTHORITY", copy, 1);
    // The exit handler is a plain function pointer and cannot capture, and `copy` is gone by then,
    // so the name moves to static storage.
    static char made[sizeof copy];
    memcpy(made, copy, sizeof copy);
    atexit([] { unlink(made); });
}

} // namespace

// Makes all its checks first, since there is no way back after the drop. If one fails, the process
// stays root and the reason is kept for PermissionTestsSkipReason.
void DropRootForPermissionTests(const std::vector<std::string> &programs)
{
    if (geteuid() != 0) {
        StayedRoot().clear();
        return;
    }
    const std::string unreachable = UnreachableByNobody(programs);
    if (!unreachable.empty()) {
        StayedRoot() = "started as root, and nobody cannot run " + unreachable +
                       " (a checkout that only root may enter): stays root, which opens any node";
        fprintf(stderr, "note: %s\n", StayedRoot().c_str());
        return;
    }
    // The leak checker of this very process reads its suppressions at exit,
    // as whoever the process is by then.
    const std::string suppressions = LeakSuppressionsFile();
    if (!suppressions.empty() && !NobodyReaches(suppressions)) {
        StayedRoot() = "started as root, and nobody cannot read the leak checker's " +
                       suppressions +
                       " (a checkout that only root may enter): stays root, which opens any node";
        fprintf(stderr, "note: %s\n", StayedRoot().c_str());
        return;
    }
    HandOnXAuthority();
    if (BecomeNobody())
        StayedRoot().clear();
    else
        perror("dropping root");
}

std::string PermissionTestsSkipReason()
{
    return geteuid() == 0 ? StayedRoot() : std::string();
}

// Gives back the path itself when nobody can use it, otherwise a copy in a new folder, or "" with
// the reason in `why`. It has to be called before the drop: without root it returns the path
// unchecked.
std::string ReachableAfterDrop(const std::string &path, std::string *why)
{
    if (geteuid() != 0 || NobodyReaches(path))
        return path;
    std::string folder = (std::filesystem::temp_directory_path() / "zel-reachable-XXXXXX").string();
    if (!mkdtemp(&folder[0])) {
        *why = "cannot make a folder for a copy of " + path + ": " + strerror(errno);
        return "";
    }
    // The test calls CopyFolders before atexit registers the handler. Exit work runs in reverse
    // order, so the list still exists when RemoveCopies reads it.
    if (CopyFolders().empty())
        atexit(RemoveCopies);
    CopyFolders().push_back(folder);
    struct stat info;
    std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
    // mkdtemp makes the folder for its owner only, so it is opened to others. Nobody must own it
    // to be able to delete the copy at exit.
    if (chmod(folder.c_str(), 0755) != 0 || chown(folder.c_str(), kNobody, kNobody) != 0 ||
        stat(path.c_str(), &info) != 0) {
        *why = "cannot prepare " + folder + ": " + strerror(errno);
        return "";
    }
    // Keeps the original's permissions and adds reading for everyone: 0700 becomes 0744. Nobody
    // owns the copy, so the owner's right to run it is enough.
    if (!CopyFile(path, copy, (info.st_mode & 07777) | S_IRUSR | S_IRGRP | S_IROTH, why))
        return "";
    if (!NobodyReaches(copy)) {
        *why = "nobody cannot reach " + copy + " either (is the temporary folder mounted noexec?)";
        return "";
    }
    return copy;
}

// Rewrites LSAN_OPTIONS in this process, so it must run before the children that inherit it are
// started. Called ahead of DropRootForPermissionTests, it also lets the check of the suppressions
// file there use the copy.
void KeepSanitizerFilesReachableAfterDrop()
{
    const std::string path = LeakSuppressionsFile();
    if (path.empty())
        return;
    std::string text = getenv("LSAN_OPTIONS");
    const size_t start = text.find("suppressions=") + std::string("suppressions=").size();
    const size_t end = text.find(':', start);
    const size_t at = start - std::string("suppressions=").size();
    std::string why;
    const std::string reachable = ReachableAfterDrop(path, &why);
    if (reachable.empty()) {
        fprintf(stderr, "the programs started as nobody run without leak suppressions: %s\n",
                why.c_str());
        // Takes out the whole setting with the colon after it, so "a=1:suppressions=/x:b=2"
        // becomes "a=1:b=2".
        text.erase(at, (end == std::string::npos ? text.size() : end + 1) - at);
    } else {
        text.replace(start, path.size(), reachable);
    }
    setenv("LSAN_OPTIONS", text.c_str(), 1);
}

} // namespace zelhidraw

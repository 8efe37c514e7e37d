// Emulated kernel hidraw controllers for the real hidapi: a umockdev testbed
// in which every device is a USB device, its interface, a HID device and a
// /dev/hidrawN node, and whose node ioctls are answered by the simulator's
// controller model (sim/controller.h), the same logic that answers behind
// hidapi's C API in the other tests. Programs run unmodified under
// umockdev's preload library (see PreloadEnvironment) and see the devices
// as they would see real ones; the shipped programs never link this.
//
// What the emulated kernel does:
// - The sysfs tree holds what hidapi-hidraw reads: the USB device's
//   manufacturer, product and bcdDevice attributes, the interface number,
//   the HID device's HID_ID, HID_NAME, HID_UNIQ (the serial number) and
//   report_descriptor, and the hidraw node with its device number.
// - HIDIOCGRDESCSIZE and HIDIOCGRDESC give a vendor-defined descriptor with
//   the controller's feature reports; HIDIOCGRAWINFO the bus and ids.
// - HIDIOCGFEATURE(len) copies min(len, report size) bytes of the report
//   named in byte 0 and returns that count; a report the device lacks
//   fails with EPIPE (the device stalls). HIDIOCSFEATURE(len) gives the
//   whole buffer to the controller and returns len, or fails with EPIPE
//   when the controller refuses it. Other HID devices stall every report.
// - Unplug removes the tree; every ioctl on a node of an earlier plug then
//   fails with ENODEV, also after Replug, which adds the tree again under a
//   new hidraw number, with the controller's state kept (umockdev 0.17
//   cannot make a node of the same name twice in one testbed). The HID
//   device gets a new name at every plug.
// - The serial number is fixed at plug time: the ControllerSpec's serial,
//   or "%04x:%04x:%04x" from the prefix and the device id at that plug.
//
// All functions are safe from any thread; the ioctls are answered on
// umockdev's own thread under the same lock. One hidraw per process
// (umockdev keeps one testbed in the environment).
#ifndef ZEL_TESTS_HIDRAW_EMULATION_H
#define ZEL_TESTS_HIDRAW_EMULATION_H

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller.h"
#include "zel_sim.h"

namespace zelhidraw {

using DeviceRef = int;

// The ioctls a node answers.
enum class Ioctl { DescriptorSize, Descriptor, RawInfo, GetFeature, SetFeature, Other };
const char *IoctlName(Ioctl op);

// A fault on one device's node; it stays with the device across plugs.
struct Fault {
    Ioctl op = Ioctl::GetFeature;
    int reportId = -1; // -1: any report
    int error = 0;     // non-zero: the ioctl fails with this errno
    int count = -1;    // else, when >= 0: the ioctl does its work but returns this count
    int delayMs = 0;   // the answer comes this much later (the work is done at once)
    int times = 1;     // how many matching ioctls it hits; -1 = for ever
};

struct Transfer {
    Ioctl op;
    int reportId;                             // byte 0 of the buffer; -1 where there is none
    int length;                               // the buffer size the program gave
    int result;                               // the ioctl's result, -1 on failure
    int error;                                // errno of a failure, else 0
    std::vector<uint8_t> data;                // bytes sent, or bytes delivered
    std::chrono::steady_clock::time_point at; // when the ioctl came
};

// Any HID device that is not a controller, on whatever ids and strings.
struct OtherDevice {
    uint16_t vendorId = 0x16C0;
    uint16_t productId = 0x05DF;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
};

class EmulatedHidraw {
public:
    EmulatedHidraw();
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw &) = delete;
    EmulatedHidraw &operator=(const EmulatedHidraw &) = delete;

    // Unplugs its device when it goes out of scope.
    class ScopedDevice {
    public:
        ScopedDevice(EmulatedHidraw &hidraw, DeviceRef dev) : hidraw_(hidraw), dev_(dev) {}
        ~ScopedDevice() { hidraw_.Unplug(dev_); }
        ScopedDevice(const ScopedDevice &) = delete;
        ScopedDevice &operator=(const ScopedDevice &) = delete;
        DeviceRef Ref() const { return dev_; }

    private:
        EmulatedHidraw &hidraw_;
        DeviceRef dev_;
    };

    // The testbed's root folder (UMOCKDEV_DIR).
    std::string RootDir() const;
    // "LD_PRELOAD=..." and "UMOCKDEV_DIR=..." for a program started from here.
    std::vector<std::string> PreloadEnvironment() const;

    DeviceRef PlugController(const zelsim::ControllerSpec &spec);
    DeviceRef PlugOther(const OtherDevice &device);
    void Unplug(DeviceRef dev);
    void Replug(DeviceRef dev);
    // umockdev sends the add uevent of every device it adds, to the libudev
    // monitors of this process and of the programs started under
    // PreloadEnvironment, but none when it removes one. From now on an
    // unplug sends the kernel's remove uevents too (node, HID device,
    // interface, USB device). Off at first: removals then show in sysfs
    // only.
    void SendRemoveUevents(bool on);
    bool IsPlugged(DeviceRef dev);
    std::vector<DeviceRef> Devices();
    // When the current plug's devices were given to umockdev, which adds
    // them and sends their add uevents at once. For benchmarks.
    std::chrono::steady_clock::time_point NodeAddedAt(DeviceRef dev);
    // "/dev/hidrawN" of the current plug, empty while unplugged.
    std::string NodePath(DeviceRef dev);
    // The serial number the kernel reports for the current plug.
    std::string SerialOf(DeviceRef dev);
    // Permission bits of the node as the program sees them (0 = nobody but
    // root may open it; root ignores them).
    void SetNodeMode(DeviceRef dev, mode_t mode);
    // The moment of an unplug in which the node is still listed in the
    // hidraw class folder but its HID device's attributes are gone: removes
    // the HID device's uevent file only. Unplug (or the end) removes the rest.
    void RemoveHidUevent(DeviceRef dev);

    void InjectFault(DeviceRef dev, const Fault &fault);
    void ClearFaults(DeviceRef dev);
    std::vector<Transfer> Transcript(DeviceRef dev);
    void ClearTranscript(DeviceRef dev); // also empties SentCommands
    // Every command report (id 4) the controller took, as its first 8 bytes.
    std::vector<std::vector<uint8_t>> SentCommands(DeviceRef dev);

    // Runs `fn` on the controller under the hidraw's lock; false when the
    // device is not a controller.
    bool WithController(DeviceRef dev, const std::function<void(zelsim::Controller &)> &fn);

    // Answers one ioctl of a node (called on umockdev's thread).
    struct Node;
    bool Answer(Node &node, void *client);

private:
    struct Device;
    Device *Find(DeviceRef dev);
    DeviceRef Add(std::unique_ptr<Device> device);
    void PlugLocked(Device &device);
    void UnplugLocked(Device &device);

    std::mutex mutex_;
    void *testbed_ = nullptr; // UMockdevTestbed
    std::map<DeviceRef, std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Node>> nodes_; // one per plug, kept to answer stale handles
    bool removeUevents_ = false;
    DeviceRef nextRef_ = 1;
    int nextHidraw_ = 0;
    int nextHidSeq_ = 1;
};

// The report descriptor a controller declares: vendor-defined usage page
// 0xFF00, usage 1, one feature report per report id with its size.
std::vector<uint8_t> ControllerReportDescriptor(int bulkSize);

// Root ignores permission bits, so a test of a node the user cannot open
// runs as nobody: a test program calls this first thing in main, naming the
// files its tests start (the programs under test). Where nobody cannot reach
// one of them (a checkout in a folder only root may enter) it stays root and
// prints why. The X server's cookie (XAUTHORITY) is handed on to nobody.
void DropRootForPermissionTests(const std::vector<std::string> &programs = {});
// Empty when the process runs without root's rights; else why the tests of
// a node the user cannot open are skipped.
std::string PermissionTestsSkipReason();

// For a file that the test needs after DropRootForPermissionTests (a built
// program to start, a file a sanitizer reads): its path when nobody can
// reach it, else the path of a copy (same name and mode) in a folder of its
// own under the temporary folder that nobody can reach and that goes when
// the process ends. A checkout under a folder only root may enter (root's
// home, a folder from mktemp -d) is out of nobody's reach. Call it before
// dropping root. "" when no copy could be made, with the reason in *why.
std::string ReachableAfterDrop(const std::string &path, std::string *why);

// Points the sanitizers' suppressions file in LSAN_OPTIONS, which every
// program started later reads at its start, at a copy that nobody can reach.
void KeepSanitizerFilesReachableAfterDrop();

} // namespace zelhidraw

#endif

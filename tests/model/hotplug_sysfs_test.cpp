// The sysfs look and the hot-plug watch's picture keeping on a sysfs tree
// made in a temporary folder: which nodes count as controllers', udev's
// readiness, and a replug on the same node, which the emulated kernel
// cannot make.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_sysfs.h"
#include "hotplug_watch.h"

namespace {

using namespace std::chrono_literals;
using Kind = HotplugChange::Kind;

// The default maker string of each FakeDevice. The cases below show how strictly it is matched: a
// small first letter still counts, one trailing space does not.
const char kMaker[] = "Switchmaker https://switchmaker.example";

// The defaults describe a controller that gets listed, so a test case changes just the one field
// it is about.
struct FakeDevice {
    // Bus, vendor and product in hex, as the kernel writes HID_ID: bus 0003 is USB, 0005
    // Bluetooth.
    std::string hidId = "0003:000016C0:000005DF";
    std::string manufacturer = kMaker;
    std::string product = "ZEL0xx";
    std::string serial = "0000:0000:1e61";
    // When false, Plug writes no manufacturer and product files, while the uevent files and the
    // node are still made.
    bool strings = true;
};

// A sysfs tree with USB HID devices and their hidraw nodes, and a udev
// runtime folder.
class FakeSysfs {
public:
    FakeSysfs()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/zel-sysfs-XXXXXX";
        root = mkdtemp(pattern);
        where.sysfsRoot = root + "/sys";
        where.udevRunDir = root + "/run/udev";
        // Only the sysfs side is made here. The udev folder stays absent until UdevRuns or
        // UdevHandled touches a file in it, so a new tree looks like a machine without udev.
        MakeDirs(where.sysfsRoot + "/class/hidraw");
    }
    ~FakeSysfs()
    {
        // FTW_DEPTH visits a folder after its contents, since remove() fails on a folder that is
        // not empty. FTW_PHYS keeps the walk from following the links in class/hidraw, so they are
        // removed as links.
        nftw(
            root.c_str(),
            [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    // Adds the device with node hidrawN; `plug` makes the HID device's name.
    void Plug(int n, const FakeDevice &device, int plug)
    {
        char hidName[64];
        // Four hex digits: plug 9 gives "0003:16C0:05DF.0009", the text the tests expect as the
        // node's instance. The same n with another plug number is thus the same node path with a
        // new instance.
        snprintf(hidName, sizeof hidName, "0003:16C0:05DF.%04X", plug);
        const std::string usb = "devices/pci0000:00/usb1/1-" + std::to_string(n);
        const std::string iface = usb + "/1-" + std::to_string(n) + ":1.0";
        const std::string hid = iface + "/" + hidName;
        const std::string hidraw = hid + "/hidraw/hidraw" + std::to_string(n);
        // The deepest folder comes first: making it makes the usb, interface and HID folders on
        // the way, and Write creates no folders itself.
        MakeDirs(where.sysfsRoot + "/" + hidraw);
        Write(usb + "/uevent", "DEVTYPE=usb_device\nDRIVER=usb\n");
        if (device.strings) {
            Write(usb + "/manufacturer", device.manufacturer + "\n");
            Write(usb + "/product", device.product + "\n");
        }
        Write(iface + "/uevent", "DEVTYPE=usb_interface\n");
        Write(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=" + device.hidId +
                                   "\nHID_NAME=x\nHID_UNIQ=" + device.serial +
                                   "\nMODALIAS=hid:x\n");
        // The device number has to agree with the name UdevHandled touches: node 1 is "247:1" here
        // and "c247:1" there.
        Write(hidraw + "/dev", "247:" + std::to_string(n) + "\n");
        const std::string link = where.sysfsRoot + "/class/hidraw/hidraw" + std::to_string(n);
        // symlink fails on an existing name, so an old link of this node has to go first. The link
        // is made after all the files, so that a watch already looking at the tree does not meet a
        // half-written device through it.
        unlink(link.c_str());
        // The target is relative to class/hidraw, so "../../" leads back to the sysfs root, and
        // following the link ends in a path that contains the HID device's name.
        EXPECT_EQ(symlink(("../../" + hidraw).c_str(), link.c_str()), 0);
    }

    // Takes away the class link only. The device's folders stay behind, and a later Plug with
    // another plug number makes a HID folder of its own beside the old one.
    void Unplug(int n)
    {
        const std::string link = where.sysfsRoot + "/class/hidraw/hidraw" + std::to_string(n);
        unlink(link.c_str());
    }

    // The control file's presence alone marks udev as running; its content is empty.
    void UdevRuns() { Touch(where.udevRunDir + "/control"); }
    void UdevHandled(int n) { Touch(where.udevRunDir + "/data/c247:" + std::to_string(n)); }

    std::string root;
    HidrawSysfs where;

private:
    static void MakeDirs(const std::string &path)
    {
        // The search starts at 1 to skip the leading slash: "/tmp/a/b" makes "/tmp", then
        // "/tmp/a", and the call after the loop makes the whole path. Folders that exist already
        // make mkdir fail, which is ignored.
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }
    void Write(const std::string &relative, const std::string &text)
    {
        std::ofstream(where.sysfsRoot + "/" + relative) << text;
    }
    static void Touch(const std::string &path)
    {
        MakeDirs(path.substr(0, path.rfind('/')));
        std::ofstream(path) << "";
    }
};

std::vector<std::string> Paths(const std::vector<HidrawNode> &nodes)
{
    std::vector<std::string> paths;
    for (const HidrawNode &node : nodes)
        paths.push_back(node.path);
    return paths;
}

// Writes changes as text in their given order, so that comparing strings checks the order too.
// Each entry ends in a space, the last one included: "-/dev/hidraw0@a +/dev/hidraw0@b ".
std::string Describe(const std::vector<HotplugChange> &changes)
{
    std::string text;
    for (const HotplugChange &change : changes)
        text += std::string(change.kind == Kind::Added ? "+" : "-") + change.node.path + "@" +
                change.node.instance + " ";
    return text;
}

TEST(HidrawSysfs, ListsTheMakersUsbNodesOnly)
{
    struct Case {
        const char *name;
        FakeDevice device;
        bool listed;
        bool passive;
    };
    // Gives a default device with one change applied, which lets each row of the table state only
    // its difference.
    auto with = [](auto change) {
        FakeDevice device;
        change(device);
        return device;
    };
    const Case cases[] = {
        {"controller", FakeDevice(), true, false},
        {"other capitalisation", with([](FakeDevice &d) { d.manufacturer[0] = 's'; }), true, false},
        {"long product name",
         with([](FakeDevice &d) { d.product = "Electric circuit switch ZEL001"; }), true, false},
        {"passive product",
         with([](FakeDevice &d) { d.product = "Electric circuit switch ZEL001 '1"; }), true, true},
        {"other maker", with([](FakeDevice &d) { d.manufacturer = "Other maker"; }), false, false},
        {"maker with a trailing space", with([](FakeDevice &d) { d.manufacturer += " "; }), false,
         false},
        {"other product", with([](FakeDevice &d) { d.product = "USB relay"; }), false, false},
        {"no strings", with([](FakeDevice &d) { d.strings = false; }), false, false},
        {"other product id", with([](FakeDevice &d) { d.hidId = "0003:000016C0:000005DC"; }), false,
         false},
        {"other vendor id", with([](FakeDevice &d) { d.hidId = "0003:000016C1:000005DF"; }), false,
         false},
        {"over Bluetooth", with([](FakeDevice &d) { d.hidId = "0005:000016C0:000005DF"; }), false,
         false},
        {"garbled HID_ID", with([](FakeDevice &d) { d.hidId = "0003:16C0"; }), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        sysfs.Plug(4, c.device, 9);
        const auto nodes = ListControllerNodes(sysfs.where);
        // Has to be an ASSERT: the checks below read nodes[0], which an empty list does not have.
        ASSERT_EQ(nodes.size(), c.listed ? 1u : 0u);
        if (!c.listed)
            continue;
        EXPECT_EQ(nodes[0].path, "/dev/hidraw4");
        EXPECT_EQ(nodes[0].instance, "0003:16C0:05DF.0009");
        EXPECT_EQ(nodes[0].manufacturer, c.device.manufacturer);
        EXPECT_EQ(nodes[0].product, c.device.product);
        EXPECT_EQ(nodes[0].serial, "0000:0000:1e61");
        EXPECT_EQ(nodes[0].passive, c.passive);
    }
}

// While udev runs, a node counts once udev has handled it (and given it
// its mode); without udev, at once.
TEST(HidrawSysfs, WaitsForUdevOnlyWhereUdevRuns)
{
    FakeSysfs sysfs;
    sysfs.Plug(0, FakeDevice(), 1);
    sysfs.Plug(1, FakeDevice(), 2);
    EXPECT_EQ(Paths(ListControllerNodes(sysfs.where)),
              (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw1"}));
    // With udev running and neither node handled yet, both nodes drop out of the list although
    // nothing in sysfs changed.
    sysfs.UdevRuns();
    EXPECT_TRUE(ListControllerNodes(sysfs.where).empty());
    sysfs.UdevHandled(1);
    EXPECT_EQ(Paths(ListControllerNodes(sysfs.where)), std::vector<std::string>{"/dev/hidraw1"});

    // udev's own event is its word already.
    HidrawNode node;
    // The third argument asks for udev's readiness. hidraw0 has no udev data file, so it is
    // refused with true and accepted with false.
    EXPECT_FALSE(DescribeControllerNode(sysfs.where, "hidraw0", true, &node));
    EXPECT_TRUE(DescribeControllerNode(sysfs.where, "hidraw0", false, &node));
    EXPECT_FALSE(DescribeControllerNode(sysfs.where, "hidraw7", false, &node));
    // This name would resolve to the existing hidraw0, yet it is refused: the argument must be a
    // plain node name, not a path.
    EXPECT_FALSE(DescribeControllerNode(sysfs.where, "../hidraw/hidraw0", false, &node));
}

TEST(HidrawSysfs, NamesTheHidDeviceOfANodePath)
{
    // The name is the folder two levels above the node, taken from the path's text; none of these
    // paths needs to exist.
    EXPECT_EQ(HidInstanceOfHidrawPath(
                  "/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/0003:16C0:05DF.0007/hidraw/hidraw3"),
              "0003:16C0:05DF.0007");
    EXPECT_EQ(HidInstanceOfHidrawPath(
                  "/sys/class/hidraw/../../devices/x/0003:16C0:05DF.0001/hidraw/hidraw0"),
              "0003:16C0:05DF.0001");
    // Here the folder two levels up is "class", which is no HID device name, so the result is
    // empty.
    EXPECT_EQ(HidInstanceOfHidrawPath("/sys/class/hidraw/hidraw0"), "");
    // The path has to end at the node itself; a file or folder below it gives nothing.
    EXPECT_EQ(HidInstanceOfHidrawPath("/sys/devices/x/0003:16C0:05DF.0001/hidraw/hidraw0/power"),
              "");
    EXPECT_EQ(HidInstanceOfHidrawPath("hidraw/hidraw0"), "");
}

HidrawNode Node(const char *path, const char *instance, bool passive = false)
{
    HidrawNode node;
    node.path = path;
    node.instance = instance;
    node.passive = passive;
    return node;
}

TEST(HotplugChanges, RemovalsFirstThenAdditions)
{
    struct Case {
        const char *name;
        std::vector<HidrawNode> before, after;
        const char *changes;
    };
    // A node is the same only if both path and instance agree. Input order does not matter: "z"
    // changes its position in the "moved" case and is not reported. Within the removals and within
    // the additions the order is by path.
    const Case cases[] = {
        {"nothing", {Node("/dev/hidraw0", "a")}, {Node("/dev/hidraw0", "a")}, ""},
        {"one added", {}, {Node("/dev/hidraw0", "a")}, "+/dev/hidraw0@a "},
        {"one removed", {Node("/dev/hidraw0", "a")}, {}, "-/dev/hidraw0@a "},
        {"replugged on the same node",
         {Node("/dev/hidraw0", "a")},
         {Node("/dev/hidraw0", "b")},
         "-/dev/hidraw0@a +/dev/hidraw0@b "},
        {"moved to a new node",
         {Node("/dev/hidraw1", "a"), Node("/dev/hidraw0", "z")},
         {Node("/dev/hidraw0", "z"), Node("/dev/hidraw2", "b")},
         "-/dev/hidraw1@a +/dev/hidraw2@b "},
        {"several, sorted",
         {Node("/dev/hidraw3", "c"), Node("/dev/hidraw1", "a")},
         {Node("/dev/hidraw4", "e"), Node("/dev/hidraw2", "d")},
         "-/dev/hidraw1@a -/dev/hidraw3@c +/dev/hidraw2@d +/dev/hidraw4@e "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Describe(CompareNodes(c.before, c.after)), c.changes) << c.name;
}

TEST(HotplugChanges, OpensOnlyUsableNodesNotHeld)
{
    const std::vector<HidrawNode> present = {Node("/dev/hidraw0", "a"), Node("/dev/hidraw1", "b"),
                                             Node("/dev/hidraw2", "c", true),
                                             Node("/dev/hidraw3", "d")};
    // hidraw0 is held and hidraw2 is passive, so 1 and 3 remain. The held hidraw9 is not present
    // and has no effect.
    EXPECT_EQ(Paths(NodesToOpen(present, {"/dev/hidraw0", "/dev/hidraw9"})),
              (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw3"}));
    EXPECT_TRUE(NodesToOpen(present, {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw3"}).empty());
}

class HotplugLook : public ::testing::Test {
protected:
    void Start(std::chrono::milliseconds settleQuiet)
    {
        HotplugWatch::Options options;
        options.where = sysfs.where;
        // Without udev events the periodic look is the sole source of changes, so the outcome
        // depends on the fake tree alone.
        options.udevEvents = false;
        options.lookInterval = 20ms;
        options.settleQuiet = settleQuiet;
        // Longer than the 15 s deadline in TakeWhen and than both quiet times used here, so that
        // the limit does not end a settle window early.
        options.settleLimit = 30s;
        watch = std::make_unique<HotplugWatch>(options);
        watch->Start([this] { ++wakes; });
    }
    // Waits (up to a generous deadline) for the published picture.
    std::vector<HotplugChange>
    TakeWhen(const std::function<bool(const std::vector<HidrawNode> &)> &done)
    {
        // Present() is polled because the watch publishes on its own time. The changes are taken
        // only after the picture fits, so they hold all that led to it.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!done(watch->Present()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // After a timeout this reports the failure, and the changes are still returned for the
        // caller's comparison to show.
        EXPECT_TRUE(done(watch->Present()));
        return watch->TakeChanges();
    }

    FakeSysfs sysfs;
    // Declared after sysfs and therefore destroyed before it: the watch is gone when the tree is
    // removed.
    std::unique_ptr<HotplugWatch> watch;
    // Atomic because the watch may call the callback from another thread than the one the test
    // reads it on.
    std::atomic<int> wakes{0};
};

// The kernel reuses a free node number: the same path with a new HID
// device is a new plug, and the owner's handle on the old one is dead.
TEST_F(HotplugLook, AReplugOnTheSameNodeIsAnUnplugAndAPlug)
{
    // Plugged before Start, so plug 1 belongs to the picture the watch begins with. The changes
    // therefore open with its removal and hold no addition for it.
    sysfs.Plug(0, FakeDevice(), 1);
    Start(20ms);
    sysfs.Unplug(0);
    sysfs.Plug(0, FakeDevice(), 2);
    // The size alone would not do: one node is present before the replug as well, so the wait has
    // to look for the new instance.
    const auto changes = TakeWhen([](const std::vector<HidrawNode> &present) {
        return present.size() == 1 && present[0].instance == "0003:16C0:05DF.0002";
    });
    EXPECT_EQ(Describe(changes),
              "-/dev/hidraw0@0003:16C0:05DF.0001 +/dev/hidraw0@0003:16C0:05DF.0002 ");
}

// A node that comes and goes inside the settle window is never told; the
// owner is woken once for what stays.
TEST_F(HotplugLook, ANodeThatCameAndWentInsideTheWindowCancels)
{
    Start(1500ms); // far longer than the steps below take
    sysfs.Plug(1, FakeDevice(), 1);
    std::this_thread::sleep_for(100ms); // several looks see it
    sysfs.Unplug(1);
    sysfs.Plug(2, FakeDevice(), 2);
    const auto changes =
        TakeWhen([](const std::vector<HidrawNode> &present) { return !present.empty(); });
    EXPECT_EQ(Describe(changes), "+/dev/hidraw2@0003:16C0:05DF.0002 ");
    EXPECT_EQ(wakes.load(), 1);
}

// As in a container or a chroot: the monitor listens (to this machine's
// udev, which knows nothing of this tree) and hears nothing; the look
// beside it, at its everyday pace of 2 s, finds the controller.
TEST(HotplugSilentMonitor, TheLookFindsTheController)
{
    FakeSysfs sysfs;
    HotplugWatch::Options options;
    options.where = sysfs.where;
    // Only the folders are set. The other options keep their defaults, so the udev monitor and the
    // normal look interval are in use.
    HotplugWatch watch(options);
    std::atomic<int> wakes{0};
    watch.Start([&] { ++wakes; });
    // A machine without a monitor does not fail the test, as the look has to find the controller
    // either way; the message only tells what was covered.
    if (!watch.ListensToUdev())
        std::printf("no udev monitor here: the look alone was tested\n");
    // Plugged after Start, so that the node counts as a change and not as part of the first
    // picture.
    sysfs.Plug(3, FakeDevice(), 1);
    // 15 s leaves room for several looks at a pace of 2 s. If none finds the node, the loop ends
    // and the comparison below fails.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (watch.Present().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Describe(watch.TakeChanges()), "+/dev/hidraw3@0003:16C0:05DF.0001 ");
    EXPECT_EQ(wakes.load(), 1);
}

} // namespace

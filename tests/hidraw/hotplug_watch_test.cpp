// The hot-plug watch on emulated kernel hidraw controllers: udev's events
// as umockdev sends them to the process's libudev monitor (umockdev
// announces every plug; the hidraw adds the unplugs' remove events when
// asked), and the sysfs look where no event comes. Nothing here opens a node, and the checks
// wait for states, never for a time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_emulation.h"
#include "hotplug_watch.h"

namespace {

using namespace std::chrono_literals;
using zelhidraw::EmulatedHidraw;
using Kind = HotplugChange::Kind;

zelsim::ControllerSpec Controller(int32_t id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

// The emulated kernel has no udev of its own, whatever the machine has.
HidrawSysfs EmulatedSysfs()
{
    HidrawSysfs where;
    where.udevRunDir = "/nonexistent/udev";
    return where;
}

HotplugWatch::Options EventsOnly()
{
    HotplugWatch::Options options;
    options.where = EmulatedSysfs();
    options.lookInterval = 0ms; // a change seen here came from an event
    return options;
}

HotplugWatch::Options LookOnly()
{
    HotplugWatch::Options options;
    options.where = EmulatedSysfs();
    options.udevEvents = false;
    options.lookInterval = 200ms;
    return options;
}

std::string Describe(const std::vector<HotplugChange> &changes)
{
    std::string text;
    for (const HotplugChange &change : changes)
        text += std::string(change.kind == Kind::Added ? "+" : "-") + change.node.path + " ";
    return text;
}

int Count(const char *folder)
{
    int n = 0;
    if (DIR *dir = opendir(folder)) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

class HotplugWatchTest : public ::testing::Test {
protected:
    void StartWatch(const HotplugWatch::Options &options)
    {
        watch = std::make_unique<HotplugWatch>(options);
        watch->Start([this] { ++wakes; });
    }

    // Waits (up to a generous deadline) until the published picture holds
    // exactly these paths, then takes the changes.
    std::vector<HotplugChange> TakeWhenPresent(const std::vector<std::string> &paths)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            std::vector<std::string> present;
            for (const HidrawNode &node : watch->Present())
                present.push_back(node.path);
            if (present == paths || std::chrono::steady_clock::now() > deadline) {
                EXPECT_EQ(present, paths);
                return watch->TakeChanges();
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    EmulatedHidraw hidraw;
    std::unique_ptr<HotplugWatch> watch;
    std::atomic<int> wakes{0};
};

TEST_F(HotplugWatchTest, RunsOnTheEmulatedKernel)
{
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
}

// Plug, unplug and replug (on a new node: the emulation cannot reuse one),
// told by events alone; each change reaches the owner once, with the
// node's strings and a new kernel name for the new plug.
TEST_F(HotplugWatchTest, EventsTellEveryPlugAndUnplug)
{
    hidraw.SendRemoveUevents(true);
    StartWatch(EventsOnly());
    ASSERT_TRUE(watch->ListensToUdev());
    EXPECT_TRUE(watch->Present().empty());

    const zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x1e61));
    const std::string first = hidraw.NodePath(dev);
    auto changes = TakeWhenPresent({first});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Added);
    EXPECT_EQ(changes[0].node.path, first);
    EXPECT_EQ(changes[0].node.serial, hidraw.SerialOf(dev));
    EXPECT_EQ(changes[0].node.manufacturer, "Switchmaker https://switchmaker.example");
    EXPECT_FALSE(changes[0].node.passive);
    const std::string firstInstance = changes[0].node.instance;

    hidraw.Unplug(dev);
    changes = TakeWhenPresent({});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Removed);
    EXPECT_EQ(changes[0].node.path, first);

    hidraw.Replug(dev);
    const std::string second = hidraw.NodePath(dev);
    ASSERT_NE(second, first);
    changes = TakeWhenPresent({second});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Added);
}

// A loose cable: 20 plugs and unplugs in a row come out as their end state.
TEST_F(HotplugWatchTest, BurstsComeOutAsTheirEndState)
{
    struct Case {
        const char *name;
        bool pluggedBefore;
        bool pluggedAfter;
    };
    const Case cases[] = {
        {"present, bouncing, back", true, true},
        {"present, bouncing, gone", true, false},
        {"new, bouncing, stays", false, true},
        {"new, bouncing, gone", false, false},
    };
    hidraw.SendRemoveUevents(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x2a));
        if (!c.pluggedBefore)
            hidraw.Unplug(dev);
        const std::string before = hidraw.NodePath(dev);

        HotplugWatch::Options options = EventsOnly();
        options.settleQuiet = 400ms; // longer than any gap of the burst below
        options.settleLimit = 30s;
        StartWatch(options);
        for (int i = 0; i < 10; ++i) {
            if (hidraw.IsPlugged(dev))
                hidraw.Unplug(dev);
            hidraw.Replug(dev);
            hidraw.Unplug(dev);
        }
        if (c.pluggedAfter)
            hidraw.Replug(dev);
        const std::string after = hidraw.NodePath(dev);

        // A marker plugged last: once it is told, the burst was handled.
        const zelhidraw::DeviceRef marker = hidraw.PlugController(Controller(0x77));
        std::vector<std::string> expected;
        if (!after.empty())
            expected.push_back(after);
        expected.push_back(hidraw.NodePath(marker));
        std::sort(expected.begin(), expected.end());
        const auto changes = TakeWhenPresent(expected);

        std::vector<std::string> told;
        for (const HotplugChange &change : changes)
            if (change.node.path != hidraw.NodePath(marker))
                told.push_back((change.kind == Kind::Added ? "+" : "-") + change.node.path);
        std::vector<std::string> want;
        if (c.pluggedBefore)
            want.push_back("-" + before);
        if (c.pluggedAfter)
            want.push_back("+" + after);
        EXPECT_EQ(told, want) << Describe(changes);
        EXPECT_EQ(wakes.load(), 1);

        watch.reset();
        wakes = 0;
        hidraw.Unplug(dev);
        hidraw.Unplug(marker);
    }
}

// Devices on the controllers' USB ids that are not controllers, and
// controllers' strings on other ids, are not told; the maker's listed but
// passive product is, marked.
TEST_F(HotplugWatchTest, TellsOnlyTheMakersDevices)
{
    struct Case {
        const char *name;
        zelhidraw::OtherDevice device;
        bool told;
        bool passive;
    };
    const std::wstring maker = L"Switchmaker https://switchmaker.example";
    const Case cases[] = {
        {"other maker on the shared ids",
         {0x16C0, 0x05DF, L"Someone else", L"USB relay", L"1"},
         false,
         false},
        {"our maker, other product", {0x16C0, 0x05DF, maker, L"ZEL0yy", L""}, false, false},
        {"our strings, other product id", {0x16C0, 0x05DC, maker, L"ZEL0xx", L""}, false, false},
        {"our strings, other vendor id", {0x16C1, 0x05DF, maker, L"ZEL0xx", L""}, false, false},
        {"passive product",
         {0x16C0, 0x05DF, maker, L"Electric circuit switch ZEL001 '1", L""},
         true,
         true},
        {"usable product",
         {0x16C0, 0x05DF, maker, L"Electric circuit switch ZEL0xx", L""},
         true,
         false},
    };
    hidraw.SendRemoveUevents(true);
    StartWatch(EventsOnly());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const zelhidraw::DeviceRef dev = hidraw.PlugOther(c.device);
        const zelhidraw::DeviceRef marker = hidraw.PlugController(Controller(0x77));
        std::vector<std::string> expected = {hidraw.NodePath(marker)};
        if (c.told)
            expected.push_back(hidraw.NodePath(dev));
        std::sort(expected.begin(), expected.end());
        const auto changes = TakeWhenPresent(expected);
        ASSERT_EQ(changes.size(), expected.size()) << Describe(changes);
        for (const HotplugChange &change : changes)
            if (change.node.path == hidraw.NodePath(dev)) {
                EXPECT_EQ(change.node.passive, c.passive);
            }
        hidraw.Unplug(dev);
        hidraw.Unplug(marker);
        TakeWhenPresent({});
    }
}

// Without events (no monitor: umockdev announces every plug), as where no
// udev runs: the look finds the node, its removal and its return.
TEST_F(HotplugWatchTest, TheLookAloneFindsPlugsAndUnplugs)
{
    StartWatch(LookOnly());
    EXPECT_FALSE(watch->ListensToUdev());
    const zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x1e61));
    auto changes = TakeWhenPresent({hidraw.NodePath(dev)});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Added);

    hidraw.Unplug(dev);
    changes = TakeWhenPresent({});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Removed);

    hidraw.Replug(dev);
    changes = TakeWhenPresent({hidraw.NodePath(dev)});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Added);
}

// An unplug that no event tells (here: the emulation sends none) is found
// by the look beside the monitor, at its everyday pace of 2 s.
TEST_F(HotplugWatchTest, TheLookFindsWhatNoEventTold)
{
    HotplugWatch::Options options;
    options.where = EmulatedSysfs();
    StartWatch(options);
    EXPECT_TRUE(watch->ListensToUdev());
    const zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x1e61));
    const std::string node = hidraw.NodePath(dev);
    auto changes = TakeWhenPresent({node});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    hidraw.Unplug(dev);
    changes = TakeWhenPresent({});
    ASSERT_EQ(changes.size(), 1u) << Describe(changes);
    EXPECT_EQ(changes[0].kind, Kind::Removed);
    EXPECT_EQ(changes[0].node.path, node);
}

// The nodes present at Start are the starting picture, not news; the owner
// opens only what it does not hold.
TEST_F(HotplugWatchTest, StartsFromWhatIsPresent)
{
    hidraw.SendRemoveUevents(true);
    const zelhidraw::DeviceRef held = hidraw.PlugController(Controller(0x1));
    StartWatch(EventsOnly());
    ASSERT_EQ(watch->Present().size(), 1u);
    EXPECT_TRUE(watch->TakeChanges().empty());

    const zelhidraw::DeviceRef fresh = hidraw.PlugController(Controller(0x2));
    std::vector<std::string> both = {hidraw.NodePath(held), hidraw.NodePath(fresh)};
    std::sort(both.begin(), both.end());
    TakeWhenPresent(both);
    const auto open = NodesToOpen(watch->Present(), {hidraw.NodePath(held)});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].path, hidraw.NodePath(fresh));
}

// Start and Stop leave no thread and no descriptor behind, and a watch
// destroyed with changes still settling calls nobody afterwards. (Plugs
// are made before counting: each emulated node keeps descriptors of the
// emulation for good; unplugs keep none.)
TEST_F(HotplugWatchTest, LeavesNothingBehind)
{
    hidraw.SendRemoveUevents(true);
    std::vector<zelhidraw::DeviceRef> devices;
    for (int id = 1; id <= 4; ++id)
        devices.push_back(hidraw.PlugController(Controller(id)));
    const int tasks = Count("/proc/self/task"), fds = Count("/proc/self/fd");
    for (int round = 0; round < 3; ++round) {
        HotplugWatch::Options options = LookOnly();
        options.udevEvents = true;
        StartWatch(options);
        hidraw.Unplug(devices[round]);
        std::vector<std::string> left;
        for (size_t i = round + 1; i < devices.size(); ++i)
            left.push_back(hidraw.NodePath(devices[i]));
        TakeWhenPresent(left);
        watch->Stop();
        watch->Stop();
        EXPECT_TRUE(watch->Present().empty());
        watch.reset();
    }
    EXPECT_EQ(Count("/proc/self/task"), tasks);
    EXPECT_EQ(Count("/proc/self/fd"), fds);

    HotplugWatch::Options options = EventsOnly();
    options.settleQuiet = 300ms;
    StartWatch(options);
    hidraw.Unplug(devices[3]);
    std::this_thread::sleep_for(20ms); // the event is in, the change still settling
    watch.reset();
    const int wakesAtEnd = wakes;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(wakes.load(), wakesAtEnd);
    EXPECT_EQ(Count("/proc/self/task"), tasks);
    EXPECT_EQ(Count("/proc/self/fd"), fds);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

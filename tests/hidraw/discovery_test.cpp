// Discovery and report exchange through the programs' hidraw transport on
// emulated kernel hidraw nodes: the strings, serial numbers and ioctl
// results that a real machine produces. Runs under umockdev's preload
// (umockdev-wrapper) and, when started as root, as an unprivileged user, so
// that a node without read/write permission is really refused.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hidraw_emulation.h"
#include "zel.h"

namespace {

using zelhidraw::EmulatedHidraw;
using zelhidraw::Fault;
using zelhidraw::Ioctl;

struct Found {
    int32_t id;
    int32_t version;
    bool handle;
};

// zel_find_devices, in list order, with the handles closed again.
std::vector<Found> FindAll(int32_t filter = 0)
{
    std::vector<Found> found;
    zel_found_device *list = zel_find_devices(filter);
    for (zel_found_device *entry = list; entry; entry = entry->next)
        found.push_back({entry->serial_parts[2], entry->version, entry->handle != nullptr});
    zel_free_found_devices(list);
    return found;
}

// One open controller, taken out of a discovery list.
std::unique_ptr<zel_handle, int (*)(zel_handle *)> OpenOnly()
{
    zel_found_device *list = zel_find_devices(0);
    zel_handle *handle = nullptr;
    if (list && !list->next) {
        handle = list->handle;
        list->handle = nullptr;
    }
    zel_free_found_devices(list);
    return {handle, zel_close};
}

zelsim::ControllerSpec Controller(int32_t id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

class HidrawDiscovery : public ::testing::Test {
protected:
    EmulatedHidraw hidraw;
};

TEST_F(HidrawDiscovery, RunsOnTheEmulatedKernel)
{
    // Without the preload every test here would pass on the machine's own
    // (empty) bus for the wrong reason.
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
}

TEST_F(HidrawDiscovery, FindsEveryControllerWithItsIdAndFirmware)
{
    zelsim::ControllerSpec old = Controller(0x2a);
    old.version = 3999999;
    hidraw.PlugController(Controller(0x1e61));
    hidraw.PlugController(old);

    std::vector<Found> found = FindAll();
    ASSERT_EQ(found.size(), 2u);
    // Each accepted device goes in front: the list is in reverse enumeration order.
    EXPECT_EQ(found[0].id, 0x2a);
    EXPECT_EQ(found[0].version, 3999999);
    EXPECT_EQ(found[1].id, 0x1e61);
    EXPECT_EQ(found[1].version, 4000001);
    EXPECT_TRUE(found[0].handle && found[1].handle);

    std::vector<Found> one = FindAll(0x2a);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 0x2a);
}

// Devices on the controllers' USB ids that differ only in their strings.
TEST_F(HidrawDiscovery, AcceptsOnlyTheMakersStringsAsTheKernelReportsThem)
{
    struct Case {
        const wchar_t *manufacturer;
        const wchar_t *product;
        bool listed;
        bool opened;
    };
    const Case cases[] = {
        {L"Switchmaker https://switchmaker.example", L"ZEL0xx", true, true},
        {L"switchmaker https://switchmaker.example", L"Electric circuit switch ZEL0xx", true, true},
        {L"Switchmaker https://switchmaker.example", L"Electric circuit switch ZEL001", true, true},
        {L"Switchmaker https://switchmaker.example", L"Electric circuit switch ZEL001 '1", true,
         false},
        {L"SWITCHMAKER https://switchmaker.example", L"ZEL0xx", false, false},
        {L"Switchmaker https://switchmaker.example ", L"ZEL0xx", false, false},
        {L"Switchmak\u00e9r https://switchmaker.example", L"ZEL0xx", false, false},
        {L"Switchmaker", L"ZEL0xx", false, false},
        {L"Switchmaker https://switchmaker.example", L"zel0xx", false, false},
        {L"Other maker", L"USB keyboard", false, false},
        {L"", L"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "manufacturer \""
                     << std::string(c.manufacturer, c.manufacturer + wcslen(c.manufacturer))
                     << "\" product \"" << std::string(c.product, c.product + wcslen(c.product))
                     << "\"");
        EmulatedHidraw::ScopedDevice device(hidraw, [&] {
            zelhidraw::OtherDevice other;
            other.manufacturer = c.manufacturer;
            other.product = c.product;
            other.serial = L"0001:0001:0077";
            return hidraw.PlugOther(other);
        }());
        // A genuine controller next to it shows the bus is being read.
        zelsim::ControllerSpec spec = Controller(0x1e61);
        spec.manufacturer = c.manufacturer;
        spec.product = c.product;
        EmulatedHidraw::ScopedDevice controller(hidraw, hidraw.PlugController(spec));

        std::vector<Found> found = FindAll();
        if (!c.listed) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        // The other device on the same strings is listed too, but without a
        // controller behind it its info report fails: version 0.
        ASSERT_EQ(found.size(), 2u);
        auto it =
            std::find_if(found.begin(), found.end(), [](const Found &f) { return f.id == 0x1e61; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->handle, c.opened);
        EXPECT_EQ(it->version, c.opened ? 4000001 : 0);
    }
}

// The serial number discovery reads is the HID device's HID_UNIQ, fixed when
// the device was plugged.
TEST_F(HidrawDiscovery, TakesTheDeviceIdFromTheSerialNumberAsTheKernelReportsIt)
{
    struct Case {
        const wchar_t *serial;
        int32_t id;
    };
    const Case cases[] = {
        {L"0001:0002:1e61", 0x1e61},
        {L"0001:0002:1E61", 0x1e61},
        {L"1:2:3:4", 3},
        {L"0001:0002:ffffffff", -1},
        {L"", -1},
        {L"0001:0002", -1},
        {L"0001:x2:0003", -1},
        {L"0001:0002:00Z3", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "serial \"" << std::string(c.serial, c.serial + wcslen(c.serial)) << "\"");
        // A device on the maker's strings; its serial number is all that counts.
        zelhidraw::OtherDevice device;
        device.manufacturer = zelsim::kManufacturer;
        device.product = L"ZEL0xx";
        device.serial = c.serial;
        EmulatedHidraw::ScopedDevice plugged(hidraw, hidraw.PlugOther(device));
        std::vector<Found> found = FindAll();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, c.id);
    }
}

TEST_F(HidrawDiscovery, ANewIdShowsInTheSerialNumberAfterTheNextPlug)
{
    zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x1e61));
    {
        auto handle = OpenOnly();
        ASSERT_TRUE(handle);
        ASSERT_EQ(zel_set_id(handle.get(), 0x7775), 0);
    }
    EXPECT_EQ(FindAll()[0].id, 0x1e61); // the kernel keeps the string read at plug time
    hidraw.Unplug(dev);
    hidraw.Replug(dev);
    EXPECT_EQ(hidraw.SerialOf(dev), "0001:0001:7775");
    EXPECT_EQ(FindAll()[0].id, 0x7775);
}

TEST_F(HidrawDiscovery, SkipsANodeTheUserCannotOpen)
{
    if (!zelhidraw::PermissionTestsSkipReason().empty())
        GTEST_SKIP() << zelhidraw::PermissionTestsSkipReason();
    zelhidraw::DeviceRef locked = hidraw.PlugController(Controller(0x0001));
    hidraw.PlugController(Controller(0x0002));
    hidraw.SetNodeMode(locked, 0);

    std::vector<Found> found = FindAll();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 0x0002);
    EXPECT_TRUE(hidraw.Transcript(locked).empty()); // never opened, so never asked

    hidraw.SetNodeMode(locked, 0660);
    EXPECT_EQ(FindAll().size(), 2u);
}

struct Unopenable {
    std::string path;
    int32_t id;
    bool accessDenied;
    std::string reason;
};

// zel_find_devices_noting's second list, in list order.
std::vector<Unopenable> FindUnopenable()
{
    zel_unopenable *closed = nullptr;
    zel_free_found_devices(zel_find_devices_noting(0, &closed));
    std::vector<Unopenable> all;
    for (const zel_unopenable *entry = closed; entry; entry = entry->next)
        all.push_back(
            {entry->path, entry->serial_parts[2], entry->access_denied != 0, entry->reason});
    zel_free_unopenable(closed);
    return all;
}

// Each failed open keeps its own reason, whatever failed before it in the
// same scan; other devices on our USB ids are never listed.
TEST_F(HidrawDiscovery, ListsTheControllersItCouldNotOpenWithEachOnesReason)
{
    if (!zelhidraw::PermissionTestsSkipReason().empty())
        GTEST_SKIP() << zelhidraw::PermissionTestsSkipReason();
    const zelhidraw::DeviceRef locked = hidraw.PlugController(Controller(0x0001));
    hidraw.PlugController(Controller(0x0002));
    zelhidraw::OtherDevice stranger;
    stranger.manufacturer = L"Other maker";
    stranger.product = L"Thermometer";
    hidraw.SetNodeMode(hidraw.PlugOther(stranger), 0);
    hidraw.SetNodeMode(locked, 0);
    const zelhidraw::DeviceRef broken = hidraw.PlugController(Controller(0x0003));
    hidraw.InjectFault(broken, {Ioctl::DescriptorSize, -1, EIO, -1, 1});

    const std::vector<Unopenable> closed = FindUnopenable();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].path, hidraw.NodePath(broken)); // the last found comes first
    EXPECT_EQ(closed[0].id, 0x0003);
    EXPECT_FALSE(closed[0].accessDenied);
    // Its own reason, not the locked node's.
    EXPECT_EQ(closed[0].reason, "it does not answer as a hidraw node (Input/output error)");
    EXPECT_EQ(closed.back().path, hidraw.NodePath(locked));
    EXPECT_EQ(closed.back().id, 0x0001);
    EXPECT_TRUE(closed.back().accessDenied);
    EXPECT_EQ(closed.back().reason, "Permission denied");
    EXPECT_TRUE(hidraw.Transcript(locked).empty());

    hidraw.SetNodeMode(locked, 0660);
    EXPECT_TRUE(FindUnopenable().empty());
}

TEST_F(HidrawDiscovery, ANodeWhoseDescriptorCannotBeReadIsNotOpened)
{
    zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x0001));
    hidraw.InjectFault(dev, {Ioctl::DescriptorSize, -1, EIO, -1, 1});
    EXPECT_TRUE(FindAll().empty());
    EXPECT_EQ(FindAll().size(), 1u); // the fault hit once
}

// Faults of single ioctls reach the protocol library as the kernel gives them.
TEST_F(HidrawDiscovery, FailedAndShortTransfersAreCaughtByTheByteCountCheck)
{
    zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x0001));

    // The info report read at discovery fails: listed, firmware unknown.
    hidraw.InjectFault(dev, {Ioctl::GetFeature, zelsim::kReportInfo, EPIPE, -1, 1});
    EXPECT_EQ(FindAll()[0].version, 0);
    // It comes back 63 bytes long.
    hidraw.InjectFault(dev, {Ioctl::GetFeature, zelsim::kReportInfo, 0, 63, 1});
    EXPECT_EQ(FindAll()[0].version, 0);
    ASSERT_EQ(FindAll()[0].version, 4000001);

    auto handle = OpenOnly();
    ASSERT_TRUE(handle);
    unsigned char report[ZEL_REPORT_LEN];
    hidraw.InjectFault(dev, {Ioctl::GetFeature, zelsim::kReportState, EIO, -1, 1});
    EXPECT_EQ(zel_read_state(handle.get(), report), -1);
    EXPECT_EQ(zel_read_state(handle.get(), report), 0);

    // A command the kernel says went out short is a failure, even though the
    // controller took it.
    hidraw.ClearTranscript(dev);
    hidraw.InjectFault(dev, {Ioctl::SetFeature, zelsim::kReportCommand, 0, 7, 1});
    EXPECT_EQ(zel_set_outputs(handle.get(), zel_output_action_word(1, true)), -1);
    EXPECT_STREQ(zel_error_text(handle.get()), ZEL_ERR_SEND_COUNT);
    bool on = false;
    hidraw.WithController(dev, [&](zelsim::Controller &c) { on = c.OutputOn(1); });
    EXPECT_TRUE(on);
    hidraw.InjectFault(dev, {Ioctl::SetFeature, -1, EPIPE, -1, 1});
    EXPECT_EQ(zel_set_outputs(handle.get(), zel_output_action_word(1, false)), -1);
    EXPECT_EQ(hidraw.SentCommands(dev).size(), 1u);
}

TEST_F(HidrawDiscovery, CommandsArriveAsTheExactBytes)
{
    zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x0001));
    auto handle = OpenOnly();
    ASSERT_TRUE(handle);
    ASSERT_EQ(zel_set_outputs(handle.get(), zel_output_action_word(2, true)), 0);
    ASSERT_EQ(zel_set_reaction_register(handle.get(), 3, 0x12345678), 0);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x04, 28, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00},
        {0x04, 24, 0x03, 0x00, 0x78, 0x56, 0x34, 0x12},
    };
    EXPECT_EQ(hidraw.SentCommands(dev), expected);

    // What the kernel saw: one 8-byte HIDIOCSFEATURE per command.
    std::vector<zelhidraw::Transfer> sent;
    for (const auto &t : hidraw.Transcript(dev))
        if (t.op == Ioctl::SetFeature)
            sent.push_back(t);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].length, 8);
    EXPECT_EQ(sent[0].result, 8);

    unsigned char state[ZEL_REPORT_LEN];
    ASSERT_EQ(zel_read_state(handle.get(), state), 0);
    EXPECT_EQ(zel_get_u16(state + ZEL_STATE_LINES), 0x0004);
}

TEST_F(HidrawDiscovery, AnUnpluggedNodeFailsAndTheReplugIsFoundAgain)
{
    zelhidraw::DeviceRef dev = hidraw.PlugController(Controller(0x0001));
    auto handle = OpenOnly();
    ASSERT_TRUE(handle);
    const std::string firstNode = hidraw.NodePath(dev);

    hidraw.Unplug(dev);
    unsigned char state[ZEL_REPORT_LEN];
    EXPECT_EQ(zel_read_state(handle.get(), state), -1);
    EXPECT_EQ(hidraw.Transcript(dev).back().error, ENODEV);
    EXPECT_TRUE(FindAll().empty());

    hidraw.Replug(dev);
    EXPECT_NE(hidraw.NodePath(dev), firstNode);
    EXPECT_EQ(zel_read_state(handle.get(), state), -1); // a handle of the old plug stays dead
    std::vector<Found> found = FindAll();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 0x0001);
}

// An unplug caught half way: the node is still listed, its HID device's
// uevent is already gone. Discovery skips it and finds the others; it is
// found again once it is whole.
TEST_F(HidrawDiscovery, ANodeLeavingWhileListedIsSkipped)
{
    const zelhidraw::DeviceRef leaving = hidraw.PlugController(Controller(0x0001));
    hidraw.PlugController(Controller(0x0002));
    hidraw.RemoveHidUevent(leaving);

    zel_unopenable *unopenable = nullptr;
    zel_found_device *list = zel_find_devices_noting(0, &unopenable);
    std::vector<int32_t> ids;
    for (zel_found_device *entry = list; entry; entry = entry->next)
        ids.push_back(entry->serial_parts[2]);
    zel_free_found_devices(list);
    EXPECT_EQ(ids, std::vector<int32_t>{0x0002});
    EXPECT_EQ(unopenable, nullptr) << "a node on its way out is no controller to explain";
    zel_free_unopenable(unopenable);

    hidraw.Unplug(leaving);
    hidraw.Replug(leaving);
    EXPECT_EQ(FindAll().size(), 2u);
}

} // namespace

int main(int argc, char **argv)
{
    zelhidraw::DropRootForPermissionTests(); // for the unreadable-node case
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    return result;
}

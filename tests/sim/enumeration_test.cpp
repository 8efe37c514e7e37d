// Enumeration, strings and opening through the simulated hidapi.
#include "sim_test_util.h"

#include <wchar.h>

#include <string>

using namespace simtest;
using zelsim::ControllerSpec;

namespace {

class EnumerationTest : public SimulatorTest {};

// One enumeration entry copied into owned strings, so that it stays usable after the hidapi list
// is freed.
struct Listed {
    std::string path;
    unsigned short vid, pid;
    std::wstring manufacturer, product, serial;
    // True only if all three string pointers were null. The copies turn null into an empty string,
    // so this flag alone tells the two apart.
    bool nullStrings;
};

// Returns the matching devices in list order. An id of 0 matches any vendor or product, as in
// hidapi.
std::vector<Listed> Enumerate(unsigned short vid = 0, unsigned short pid = 0)
{
    std::vector<Listed> out;
    hid_device_info *all = hid_enumerate(vid, pid);
    for (hid_device_info *d = all; d; d = d->next)
        out.push_back({d->path, d->vendor_id, d->product_id,
                       d->manufacturer_string ? d->manufacturer_string : L"",
                       d->product_string ? d->product_string : L"",
                       d->serial_number ? d->serial_number : L"",
                       !d->manufacturer_string && !d->product_string && !d->serial_number});
    // The strings belong to the list, so it is freed only after every entry has been copied.
    hid_free_enumeration(all);
    return out;
}

ControllerSpec WithId(int32_t id)
{
    ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

// An empty result is a null list, and freeing null must be harmless, so callers can free whatever
// they were given.
TEST_F(EnumerationTest, EmptySimulatorEnumeratesNothing)
{
    EXPECT_EQ(hid_init(), 0);
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    hid_free_enumeration(nullptr);
    EXPECT_EQ(hid_exit(), 0);
}

// The four devices differ so that each filter has its own count: two share both ids, a third
// shares only the vendor 0x16C0, and the fourth shares neither. Vendor alone therefore finds 3,
// and product 0xC52B alone finds 1.
TEST_F(EnumerationTest, FiltersByVendorAndProductInPlugOrder)
{
    zelsim::DeviceRef a = zelsim::PlugController(WithId(0xA));
    zelsim::PlugOtherDevice(0x046D, 0xC52B, L"Mice Inc", L"Receiver", L"");
    zelsim::DeviceRef b = zelsim::PlugController(WithId(0xB));
    zelsim::PlugOtherDevice(0x16C0, 0x05DC, L"Other", L"Other thing", L"x");

    EXPECT_EQ(Enumerate().size(), 4u);
    std::vector<Listed> zel = Enumerate(0x16C0, 0x05DF);
    ASSERT_EQ(zel.size(), 2u);
    EXPECT_EQ(zel[0].path, zelsim::PathOf(a));
    EXPECT_EQ(zel[1].path, zelsim::PathOf(b));
    EXPECT_EQ(Enumerate(0x16C0, 0).size(), 3u);
    EXPECT_EQ(Enumerate(0, 0xC52B).size(), 1u);
    EXPECT_TRUE(Enumerate(0x1234, 0).empty());

    // A replugged device comes back last, under a new path.
    std::string oldPath = zelsim::PathOf(a);
    // The reference still names the same device after this, but its path changes, which is why the
    // old path was copied first.
    zelsim::Replug(a);
    zel = Enumerate(0x16C0, 0x05DF);
    ASSERT_EQ(zel.size(), 2u);
    EXPECT_EQ(zel[0].path, zelsim::PathOf(b));
    EXPECT_EQ(zel[1].path, zelsim::PathOf(a));
    EXPECT_NE(zelsim::PathOf(a), oldPath);

    // An unplugged device keeps a reference that can be asked about: it reports not plugged and an
    // empty path.
    zelsim::Unplug(b);
    EXPECT_FALSE(zelsim::IsPlugged(b));
    EXPECT_EQ(zelsim::PathOf(b), "");
    EXPECT_EQ(Enumerate(0x16C0, 0x05DF).size(), 1u);
}

TEST_F(EnumerationTest, EveryInfoFieldIsFilledOrZero)
{
    zelsim::PlugController(ControllerSpec());
    hid_device_info *info = hid_enumerate(0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->next, nullptr);
    EXPECT_EQ(info->vendor_id, 0x16C0);
    EXPECT_EQ(info->product_id, 0x05DF);
    EXPECT_EQ(info->interface_number, 0);
    EXPECT_EQ(info->bus_type, HID_API_BUS_USB);
    hid_free_enumeration(info);
}

// Three controllers cover the sources of the strings: a serial built from prefix and device id,
// strings given outright with non-ASCII characters, and no strings at all.
TEST_F(EnumerationTest, StringsAreReportedAsGiven)
{
    ControllerSpec spec;
    spec.product = L"Electric circuit switch ZEL001 '1";
    spec.serialPrefix[0] = 0xAB;
    spec.serialPrefix[1] = 2;
    // With the prefix above this makes the serial 00ab:0002:1e61: each part is lower-case hex,
    // padded to four digits.
    spec.deviceId = 0x1E61;
    zelsim::DeviceRef genuine = zelsim::PlugController(spec);

    ControllerSpec odd;
    odd.manufacturer = L"Switchm\u00e4ker https://switchmaker.example";
    odd.serial = L"0001:0002:z\u20ac";
    zelsim::PlugController(odd);

    ControllerSpec blank;
    blank.nullStrings = true;
    zelsim::DeviceRef nulls = zelsim::PlugController(blank);

    std::vector<Listed> all = Enumerate();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].manufacturer, L"Switchmaker https://switchmaker.example");
    EXPECT_EQ(all[0].manufacturer, zelsim::kManufacturer);
    EXPECT_EQ(all[0].product, L"Electric circuit switch ZEL001 '1");
    EXPECT_EQ(all[0].serial, L"00ab:0002:1e61");
    EXPECT_EQ(all[1].manufacturer, L"Switchm\u00e4ker https://switchmaker.example");
    EXPECT_EQ(all[1].serial, L"0001:0002:z\u20ac");
    EXPECT_TRUE(all[2].nullStrings);

    hid_device *dev = Open(genuine);
    ASSERT_NE(dev, nullptr);
    wchar_t text[16];
    EXPECT_EQ(hid_get_serial_number_string(dev, text, 16), 0);
    EXPECT_STREQ(text, L"00ab:0002:1e61");
    // The length counts wide characters including the terminator, so 9 leaves room for the 8 of
    // "Electric". Likewise 12 below just fits the 11 of "Switchmaker".
    EXPECT_EQ(hid_get_product_string(dev, text, 9), 0); // cut and terminated
    EXPECT_STREQ(text, L"Electric");
    EXPECT_EQ(hid_get_manufacturer_string(dev, text, 12), 0);
    EXPECT_STREQ(text, L"Switchmaker");
    hid_device *nullDev = Open(nulls);
    ASSERT_NE(nullDev, nullptr);
    // A missing string is an error here, not an empty text.
    EXPECT_EQ(hid_get_product_string(nullDev, text, 16), -1);
}

// Command 23 changes the device id. Only a serial built from the id follows it; one set in the
// spec does not.
TEST_F(EnumerationTest, NewDeviceIdShowsInTheSerialAtTheNextEnumeration)
{
    zelsim::DeviceRef ref = zelsim::PlugController(WithId(0x1E61));
    ControllerSpec fixed = WithId(0x1E61);
    fixed.serial = L"0001:0001:1e61";
    zelsim::DeviceRef pinned = zelsim::PlugController(fixed);
    hid_device *dev = Open(ref);
    hid_device *pinnedDev = Open(pinned);
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(pinnedDev, nullptr);

    // An id with the top bit set shows as eight hex digits, so four is the least width and longer
    // ids are not cut.
    ASSERT_EQ(SendCommand(dev, 23, 0, 0xFFFFFFFE), 8);
    ASSERT_EQ(SendCommand(pinnedDev, 23, 0, 0x42), 8);
    std::vector<Listed> all = Enumerate();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].serial, L"0001:0001:fffffffe");
    EXPECT_EQ(all[1].serial, L"0001:0001:1e61"); // a given serial stays as given
}

// The open count follows each handle: 2 after two opens, 1 after a close, 2 again with the handle
// opened by ids, and back to 1 at the end, when only the second handle is still open.
TEST_F(EnumerationTest, OpeningCountsHandlesAndFailsForUnknownPaths)
{
    zelsim::DeviceRef ref = zelsim::PlugController(ControllerSpec());
    hid_device *first = Open(ref);
    hid_device *second = Open(ref);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(zelsim::OpenCount(ref), 2);
    Close(first);
    EXPECT_EQ(zelsim::OpenCount(ref), 1);
    hid_close(nullptr); // accepted

    EXPECT_EQ(hid_open_path("/dev/hidraw99"), nullptr);
    // A failed open yields no handle to ask, so the reason is read with a null device.
    EXPECT_STRNE(hid_error(nullptr), L"Success");
    EXPECT_EQ(hid_open_path(nullptr), nullptr);

    // This is the serial of a default ControllerSpec. The same serial with a different last digit
    // must find nothing below, and must not raise the open count.
    hid_device *byIds = hid_open(0x16C0, 0x05DF, L"0001:0001:1e61");
    ASSERT_NE(byIds, nullptr);
    EXPECT_EQ(zelsim::OpenCount(ref), 2);
    hid_close(byIds);
    EXPECT_EQ(hid_open(0x16C0, 0x05DF, L"0001:0001:1e62"), nullptr);
    hid_device *any = hid_open(0x16C0, 0x05DF, nullptr);
    // The test can go on after a failure here, because hid_close accepts null.
    EXPECT_NE(any, nullptr);
    hid_close(any);
    EXPECT_EQ(zelsim::OpenCount(ref), 1);
}

TEST_F(EnumerationTest, ResetEmptiesTheSimulator)
{
    zelsim::DeviceRef ref = zelsim::PlugController(ControllerSpec());
    // Set before the reset so that the zero transfer time checked below shows that the latency is
    // cleared along with the devices.
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    zelsim::Reset();
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    EXPECT_FALSE(zelsim::IsPlugged(ref));
    EXPECT_EQ(zelsim::TransferMicros(64), 0);
    // References are never reused, so an old one names nothing new.
    zelsim::DeviceRef fresh = zelsim::PlugController(ControllerSpec());
    EXPECT_NE(fresh, ref);
    // Checked again after the new plug, since a reused reference would make the old one look
    // plugged.
    EXPECT_FALSE(zelsim::IsPlugged(ref));
}

} // namespace

// Finding controllers: string conversion, serial numbers, which devices are
// accepted, opened or listed, and in what order.
#include <string.h>

#include <string>
#include <vector>

#include "simulator_fixture.h"

using zelsim::FaultKind;
using zelsim::Op;

// ---- wide strings ----

TEST(WideToAscii, ConvertsSevenBitTextAndMarksTheRest)
{
    struct Case {
        const wchar_t *src;
        const char *expected;
    };
    // The literal with \x7F is split in two because a hex escape swallows every hex digit after
    // it, and b is one. 0x7F is the last character kept as it is; from 0x80 on, one wide character
    // becomes one question mark.
    const Case cases[] = {
        {nullptr, ""},
        {L"", ""},
        {L"ZEL0xx", "ZEL0xx"},
        {L"a\x7F"
         L"b",
         "a\x7F"
         "b"},
        {L"caf\x00E9!", "caf?!"},
        {L"\x0080\x00FF\x0100", "???"},
        {L"smile \U0001F600 end", "smile ? end"},
    };
    for (const Case &c : cases) {
        char dst[ZEL_ASCII_MAX];
        // The X filling makes a destination left untouched show up: the null and the empty source
        // must still write a terminator at dst[0].
        memset(dst, 'X', sizeof dst);
        zel_wide_to_ascii(c.src, dst);
        EXPECT_STREQ(dst, c.expected);
    }
}

TEST(WideToAscii, KeepsAtMostSeventyNineCharacters)
{
    // The lengths sit around the limit: 78 leaves room, 79 fills the 80 bytes together with the
    // terminator, 80 is the first that must be cut, and 200 is far beyond.
    for (size_t length : {78u, 79u, 80u, 200u}) {
        const std::wstring src(length, L'w');
        // Four spare bytes follow the 80 the function may use, so the check of dst[ZEL_ASCII_MAX]
        // below reads inside the array and catches an overrun by one.
        char dst[ZEL_ASCII_MAX + 4];
        memset(dst, 'X', sizeof dst);
        zel_wide_to_ascii(src.c_str(), dst);
        EXPECT_EQ(strlen(dst), length < 79 ? length : 79u) << length;
        EXPECT_EQ(dst[ZEL_ASCII_MAX], 'X') << "wrote past the 80-byte destination";
    }
}

// ---- serial numbers ----

TEST(SerialParts, ThreeHexFieldsSeparatedByColons)
{
    struct Case {
        const char *serial;
        int32_t parts[3];
    };
    // An empty field reads as 0, while a field that is absent or holds a wrong character reads as
    // -1, and so do the fields after it. So "1:2:" gives 0 for the third field but "1:2" gives -1,
    // and "1:x2:3" loses its valid 3 as well. Text after a third colon is ignored. Since ffffffff
    // also reads as -1, that value does not prove a field was missing.
    const Case cases[] = {
        {"0001:0002:1e61", {1, 2, 0x1E61}},
        {"", {0, -1, -1}},
        {"ab", {0xAB, -1, -1}},
        {"1:2:3:4", {1, 2, 3}},
        {"1:2:3:", {1, 2, 3}},
        {"1:x2:3", {1, -1, -1}},
        {"1:2:Z", {1, 2, -1}},
        {"1:2:3Z", {1, 2, -1}},
        {"ABCDEF:abcdef:7fffffff", {0xABCDEF, 0xABCDEF, 0x7FFFFFFF}},
        {"0:0:ffffffff", {0, 0, -1}},          // 32 bits, read back signed
        {"1:2:123456789", {1, 2, 0x23456789}}, // wraps at 32 bits
        {"::", {0, 0, 0}},
        {":", {0, 0, -1}},
        {"1:2", {1, 2, -1}},
        {"1:2:", {1, 2, 0}},
        {" 1:2:3", {-1, -1, -1}},
        {"-1:2:3", {-1, -1, -1}},
        {"1:2:3?", {1, 2, -1}}, // a wide character beyond 7 bits became "?"
    };
    for (const Case &c : cases) {
        // No row expects 99, so an element the parser leaves unwritten fails the comparison.
        int32_t parts[3] = {99, 99, 99};
        zel_parse_serial(c.serial, parts);
        EXPECT_EQ(parts[0], c.parts[0]) << '"' << c.serial << '"';
        EXPECT_EQ(parts[1], c.parts[1]) << '"' << c.serial << '"';
        EXPECT_EQ(parts[2], c.parts[2]) << '"' << c.serial << '"';
    }
    // A null serial gives the same first and third values as the empty string in the table: 0 and
    // -1.
    int32_t parts[3] = {99, 99, 99};
    zel_parse_serial(nullptr, parts);
    EXPECT_EQ(parts[0], 0);
    EXPECT_EQ(parts[2], -1);
}

// ---- discovery on the simulator ----

namespace {

// Leaves the spec's serial empty, so the simulator builds the string from the default prefixes and
// the id: 0xA is enumerated as "0001:0001:000a". That is why serial_parts[2] equals the id given
// here.
zelsim::ControllerSpec Controller(int32_t id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

// The pointers still belong to the list, so they are valid only until it is freed, which the next
// Find does too.
std::vector<zel_found_device *> Entries(zel_found_device *list)
{
    std::vector<zel_found_device *> out;
    for (; list; list = list->next)
        out.push_back(list);
    return out;
}

// Collects the device ids in list order, so that one comparison checks which devices were found,
// how many and in what order.
std::vector<int32_t> Ids(zel_found_device *list)
{
    std::vector<int32_t> out;
    for (; list; list = list->next)
        out.push_back(list->serial_parts[2]);
    return out;
}

} // namespace

// Holds the result of the latest search and frees it when the next one starts or the test ends. A
// test that frees the list itself must set found to null afterwards, or TearDown would free it a
// second time.
class DiscoveryTest : public SimulatorTest {
protected:
    void TearDown() override
    {
        // The list is freed before the base fixture is torn down, because freeing it closes the
        // handles it still holds on simulated devices.
        zel_free_found_devices(found);
        SimulatorTest::TearDown();
    }
    // The previous list goes first, so its handles are closed before discovery opens new ones, and
    // an open count of 1 after a second search means one handle from the new list. A filter of 0
    // accepts any id.
    zel_found_device *Find(int32_t filter = 0)
    {
        zel_free_found_devices(found);
        found = zel_find_devices(filter);
        return found;
    }
    zel_found_device *found = nullptr;
};

TEST_F(DiscoveryTest, NothingPluggedFindsNothing)
{
    EXPECT_EQ(Find(), nullptr);
    zelsim::PlugOtherDevice(0x046D, 0xC077, L"Mouse maker", L"Mouse", L"");
    EXPECT_EQ(Find(), nullptr);
}

TEST_F(DiscoveryTest, AFoundControllerIsOpenWithItsVersionAndSerial)
{
    zelsim::ControllerSpec spec;
    // The first two fields differ from each other and from the default prefixes 1 and 1, so
    // swapped or ignored fields would show.
    spec.serial = L"0001:0002:1e61";
    spec.deviceId = 0x1E61;
    spec.version = 4000123;
    const zelsim::DeviceRef dev = zelsim::PlugController(spec);

    ASSERT_NE(Find(), nullptr);
    EXPECT_EQ(found->next, nullptr);
    EXPECT_EQ(found->serial_parts[0], 1);
    EXPECT_EQ(found->serial_parts[1], 2);
    EXPECT_EQ(found->serial_parts[2], 0x1E61);
    EXPECT_EQ(found->version, 4000123);
    ASSERT_NE(found->handle, nullptr);
    EXPECT_EQ(zel_version(found->handle), 4000123);
    // zel_open_handles is the head of the chain of open handles; with one controller open, it is
    // the handle in the list.
    EXPECT_EQ(zel_open_handles, found->handle);
    EXPECT_EQ(zelsim::OpenCount(dev), 1);
    // The transcript is read after the zel_version call above, so a count of 1 also shows that
    // zel_version answered without a second info transfer.
    const auto reads = TransfersOf(dev, Op::GetFeature, ZEL_REPORT_INFO);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].length, 64);

    // Freeing the list closes every handle it still holds.
    zel_free_found_devices(found);
    found = nullptr;
    EXPECT_EQ(zelsim::OpenCount(dev), 0);
    EXPECT_EQ(zel_open_handles, nullptr);
}

TEST_F(DiscoveryTest, AHandleTakenOverSurvivesTheList)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(Controller(0x0042));
    ASSERT_NE(Find(), nullptr);
    zel_handle *mine = found->handle;
    // Clearing the pointer in the entry hands the handle over: freeing the list closes the handles
    // it finds there, so this one stays open and the test must close it.
    found->handle = nullptr;
    zel_free_found_devices(found);
    found = nullptr;
    EXPECT_EQ(zelsim::OpenCount(dev), 1);
    unsigned char buf[64];
    EXPECT_EQ(zel_read_state(mine, buf), 0);
    zel_close(mine);
    EXPECT_EQ(zelsim::OpenCount(dev), 0);
}

TEST_F(DiscoveryTest, OnlyTheRightIdsAndStringsAreAccepted)
{
    struct Case {
        const char *why;
        uint16_t vid;
        uint16_t pid;
        std::wstring manufacturer;
        std::wstring product;
        bool accepted;
    };
    const std::wstring maker = L"Switchmaker https://switchmaker.example";
    const std::wstring lower_maker = L"switchmaker https://switchmaker.example";
    // Apart from the last, each refused row differs from the genuine one in a single field. The
    // maker may start with a capital or a small letter, but case is not ignored in general. The
    // two accent rows belong together: neither the real character nor the question mark it
    // converts to may match.
    const std::vector<Case> cases = {
        {"genuine", 0x16C0, 0x05DF, maker, L"ZEL0xx", true},
        {"lower-case maker", 0x16C0, 0x05DF, lower_maker, L"ZEL0xx", true},
        {"long product", 0x16C0, 0x05DF, maker, L"Electric circuit switch ZEL0xx", true},
        {"ZEL001", 0x16C0, 0x05DF, maker, L"Electric circuit switch ZEL001", true},
        {"other vendor", 0x16C1, 0x05DF, maker, L"ZEL0xx", false},
        {"other product id", 0x16C0, 0x05DC, maker, L"ZEL0xx", false},
        {"upper-case maker", 0x16C0, 0x05DF, L"SWITCHMAKER https://switchmaker.example", L"ZEL0xx",
         false},
        {"maker without address", 0x16C0, 0x05DF, L"Switchmaker", L"ZEL0xx", false},
        {"maker with trailing blank", 0x16C0, 0x05DF, maker + L" ", L"ZEL0xx", false},
        {"maker above 0x7F", 0x16C0, 0x05DF, L"Switchm\x00E4ker https://switchmaker.example",
         L"ZEL0xx", false},
        {"maker with ? for the accent", 0x16C0, 0x05DF, L"Switchm?ker https://switchmaker.example",
         L"ZEL0xx", false},
        {"product case", 0x16C0, 0x05DF, maker, L"zel0xx", false},
        {"product with suffix", 0x16C0, 0x05DF, maker, L"ZEL0xx ", false},
        {"unknown product", 0x16C0, 0x05DF, maker, L"Electric circuit switch ZEL002", false},
        {"no strings", 0x16C0, 0x05DF, L"", L"", false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.why);
        // Leaves just this row's device on the bus. The list of the row before has been freed by
        // then, so no handle outlives its device.
        zelsim::Reset();
        // A different id per row (0x103 for the row at index 3) ties the entry found to the device
        // of this row.
        zelsim::ControllerSpec spec = Controller(static_cast<int32_t>(0x100 + i));
        spec.vendorId = c.vid;
        spec.productId = c.pid;
        spec.manufacturer = c.manufacturer;
        spec.product = c.product;
        const zelsim::DeviceRef dev = zelsim::PlugController(spec);
        Find();
        if (c.accepted) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->serial_parts[2], static_cast<int32_t>(0x100 + i));
            EXPECT_NE(found->handle, nullptr);
            EXPECT_EQ(zelsim::OpenCount(dev), 1);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(zelsim::OpenCount(dev), 0);
            // A refused device is turned down on its enumeration data alone: no handle stays open
            // and no report was exchanged.
            EXPECT_TRUE(zelsim::Transcript(dev).empty());
        }
        zel_free_found_devices(found);
        found = nullptr;
    }
}

TEST_F(DiscoveryTest, NullStringsAreNoMatchAndNoCrash)
{
    zelsim::ControllerSpec spec;
    // The vendor and product ids keep their accepted defaults, so the null strings alone decide,
    // and the comparison has to cope with null pointers.
    spec.nullStrings = true;
    zelsim::PlugController(spec);
    EXPECT_EQ(Find(), nullptr);
}

TEST_F(DiscoveryTest, PassiveProductIsListedClosedWithoutVersion)
{
    zelsim::ControllerSpec spec = Controller(0x0777);
    spec.product = L"Electric circuit switch ZEL001 '1";
    // The device does have a version, so the 0 expected below means that it was not asked for.
    spec.version = 4000001;
    const zelsim::DeviceRef dev = zelsim::PlugController(spec);

    ASSERT_NE(Find(), nullptr);
    EXPECT_EQ(found->next, nullptr);
    EXPECT_EQ(found->serial_parts[2], 0x0777);
    EXPECT_EQ(found->version, 0);
    // Whatever open was needed to list the device has been undone by the time the list is
    // returned.
    EXPECT_EQ(found->handle, nullptr);
    EXPECT_EQ(zelsim::OpenCount(dev), 0);
    EXPECT_EQ(zel_open_handles, nullptr);
    EXPECT_TRUE(zelsim::Transcript(dev).empty()); // no report was read

    // It must be openable to be listed at all.
    zelsim::FailOpen(dev, true);
    EXPECT_EQ(Find(), nullptr);
}

TEST_F(DiscoveryTest, UnreadableInfoListsTheDeviceOpenWithVersionZero)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(Controller(0x0101));
    // The info transfer goes through but reports 60 bytes in place of 64, which discovery must
    // treat as unreadable.
    zelsim::InjectFault(dev, FaultOn(Op::GetFeature, ZEL_REPORT_INFO, FaultKind::WrongCount, 60));
    ASSERT_NE(Find(), nullptr);
    EXPECT_EQ(found->version, 0);
    // A version of 0 also appears on passive entries; the handle tells them apart, being open here
    // and null there.
    ASSERT_NE(found->handle, nullptr);
    EXPECT_EQ(zel_version(found->handle), 0);
    EXPECT_STREQ(zel_error_text(found->handle), "wrong count on reading from the device");
    EXPECT_EQ(zelsim::OpenCount(dev), 1);
}

TEST_F(DiscoveryTest, ResultIsInReverseEnumerationOrder)
{
    zelsim::PlugController(Controller(0xA));
    // This device has the right ids but the wrong maker, so it is skipped between two accepted
    // ones and must leave no gap in the list.
    zelsim::PlugOtherDevice(0x16C0, 0x05DF, L"Someone else", L"ZEL0xx", L"0:0:c");
    zelsim::PlugController(Controller(0xB));
    ASSERT_NE(Find(), nullptr);
    EXPECT_EQ(Ids(found), (std::vector<int32_t>{0xB, 0xA}));

    // Handles were opened in enumeration order: the newest is B's.
    const auto entries = Entries(found);
    ASSERT_EQ(entries.size(), 2u);
    // The chain of open handles also runs newest first: A was opened before B, so B is the head
    // and its next_open leads to A.
    EXPECT_EQ(zel_open_handles, entries[0]->handle);
    ASSERT_NE(zel_open_handles, nullptr);
    EXPECT_EQ(zel_open_handles->next_open, entries[1]->handle);
}

TEST_F(DiscoveryTest, PassiveAndUsableEntriesKeepTheirPlaceInTheOrder)
{
    zelsim::PlugController(Controller(0x1));
    zelsim::ControllerSpec passive = Controller(0x2);
    passive.product = L"Electric circuit switch ZEL001 '1";
    zelsim::PlugController(passive);
    zelsim::PlugController(Controller(0x3));
    ASSERT_NE(Find(), nullptr);
    // The closed entry stays between the two open ones: position follows enumeration, not whether
    // an entry holds a handle.
    EXPECT_EQ(Ids(found), (std::vector<int32_t>{0x3, 0x2, 0x1}));
    const auto entries = Entries(found);
    EXPECT_NE(entries[0]->handle, nullptr);
    EXPECT_EQ(entries[1]->handle, nullptr);
    EXPECT_NE(entries[2]->handle, nullptr);
}

TEST_F(DiscoveryTest, IdFilterOpensOnlyTheMatchingDevice)
{
    const zelsim::DeviceRef a = zelsim::PlugController(Controller(0x1111));
    const zelsim::DeviceRef b = zelsim::PlugController(Controller(0x2222));
    const zelsim::DeviceRef c = zelsim::PlugController(Controller(0x3333));
    // Opening a device set to vanish would unplug it: the filter must keep
    // discovery from even trying.
    zelsim::VanishOnOpen(a);
    zelsim::VanishOnOpen(c);

    ASSERT_NE(Find(0x2222), nullptr);
    EXPECT_EQ(Ids(found), (std::vector<int32_t>{0x2222}));
    EXPECT_EQ(zelsim::OpenCount(b), 1);
    // Both devices would have been unplugged by an open, so being still plugged proves that none
    // was tried.
    EXPECT_TRUE(zelsim::IsPlugged(a));
    EXPECT_TRUE(zelsim::IsPlugged(c));
    EXPECT_TRUE(zelsim::Transcript(a).empty());
    EXPECT_TRUE(zelsim::Transcript(c).empty());

    EXPECT_EQ(Find(0x4444), nullptr);
}

TEST_F(DiscoveryTest, IdFilterComparesTheThirdSerialField)
{
    zelsim::ControllerSpec short_serial = Controller(0x0005);
    short_serial.serial = L"5"; // one field: device id -1
    zelsim::PlugController(short_serial);
    zelsim::ControllerSpec first_field = Controller(0x0006);
    first_field.serial = L"6:0:0"; // 6 is not the device id
    zelsim::PlugController(first_field);
    EXPECT_EQ(Find(5), nullptr);
    EXPECT_EQ(Find(6), nullptr);
    // -1 is an ordinary filter value: it matches the serial "5", whose missing third field reads
    // as -1.
    EXPECT_EQ(Ids(Find(-1)), (std::vector<int32_t>{-1}));
    // 0 means no filter, so both devices come back, the later one first. An id of 0, as in
    // "6:0:0", therefore cannot be singled out.
    EXPECT_EQ(Ids(Find(0)), (std::vector<int32_t>{0, -1}));
}

TEST_F(DiscoveryTest, ADeviceThatCannotBeOpenedIsLeftOut)
{
    const zelsim::DeviceRef a = zelsim::PlugController(Controller(0xA));
    const zelsim::DeviceRef b = zelsim::PlugController(Controller(0xB));
    zelsim::FailOpen(a, true);
    EXPECT_EQ(Ids(Find()), (std::vector<int32_t>{0xB}));
    EXPECT_EQ(zelsim::OpenCount(a), 0);
    EXPECT_EQ(zelsim::OpenCount(b), 1);

    zelsim::FailOpen(a, false);
    // The earlier failure is not remembered: once A opens again it is listed, in its old place
    // behind B.
    EXPECT_EQ(Ids(Find()), (std::vector<int32_t>{0xB, 0xA}));
}

TEST_F(DiscoveryTest, ADeviceVanishingBeforeTheOpenIsLeftOut)
{
    const zelsim::DeviceRef a = zelsim::PlugController(Controller(0xA));
    zelsim::PlugController(Controller(0xB));
    // A is still enumerated, then disappears when discovery opens it, so the search has to carry
    // on to B.
    zelsim::VanishOnOpen(a);
    EXPECT_EQ(Ids(Find()), (std::vector<int32_t>{0xB}));
    EXPECT_FALSE(zelsim::IsPlugged(a));
    // This time A is already off the bus, so the same result is reached without a failed open.
    EXPECT_EQ(Ids(Find()), (std::vector<int32_t>{0xB}));
}

TEST_F(DiscoveryTest, ANewIdShowsAtTheNextEnumeration)
{
    const zelsim::DeviceRef dev = zelsim::PlugController(Controller(0x1E61));
    ASSERT_NE(Find(0x1E61), nullptr);
    EXPECT_EQ(zel_set_id(found->handle, 0x2B00), 0);
    EXPECT_EQ(zelsim::DeviceId(dev), 0x2B00);
    // The serial string is rebuilt from the live id, so "0001:0001:1e61" has become
    // "0001:0001:2b00" and the old filter matches nothing. This search also frees the list whose
    // handle sent the command.
    EXPECT_EQ(Find(0x1E61), nullptr);
    EXPECT_EQ(Ids(Find(0x2B00)), (std::vector<int32_t>{0x2B00}));
}

// ZelDevice against simulated controllers: change detection and the
// notifications it sends, the 1-Wire status text, losing the controller and
// every command as it reaches the controller.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "device_settings.h"
#include "model_test_support.h"
#include "zel.h"
#include "zel_devlist.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// The last version number on the old side of the boundary, so that together with NEW_FIRMWARE it
// catches a comparison that is off by one.
const int32_t OLD_FIRMWARE = 3999999;
const int32_t NEW_FIRMWARE = 4000000; // the first version with the newer line mapping

// Returns the handle of the first controller found under this id, or null when the search gives
// nothing. The caller owns the handle from then on, and the tests pass it to a ZelDevice, whose
// destructor closes it.
zel_handle *TakeHandle(int id)
{
    zel_found_device *found = zel_find_devices(id);
    zel_handle *handle = found ? found->handle : nullptr;
    // The handle is taken out of the record before the list is freed, so that freeing the list
    // cannot touch a handle that is still in use.
    if (found)
        found->handle = nullptr;
    zel_free_found_devices(found);
    return handle;
}

using zelsim::MakeSensor;

// ROM codes are stored first byte first, but the status text prints them from the last byte to the
// first, so ROM_A appears as 9e0316631b4aff28.
const std::vector<unsigned char> ROM_A = {0x28, 0xFF, 0x4A, 0x1B, 0x63, 0x16, 0x03, 0x9E};
const std::vector<unsigned char> ROM_B = {0x28, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
// A first byte of zero marks a place with no sensor. The other bytes are deliberately not zero, to
// show that the first one alone decides.
const std::vector<unsigned char> ROM_EMPTY = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// Holds one simulated controller, the device opened on it and the view that records what the
// device reports. Tests that go through a table call SetUp and TearDown themselves around each
// row, and the framework calls them once more around the whole test, so both have to bear being
// repeated.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { zelsim::Reset(); }
    void TearDown() override
    {
        // The device goes first, because its destructor closes a handle that belongs to the
        // simulator, and that has to happen before the simulator is reset.
        device.reset();
        zelsim::Reset();
    }

    // Plugs the controller, opens it as a device and attaches a view. The
    // first poll, which shows every line, is made and forgotten unless
    // `firstPoll` is false.
    void Open(const zelsim::ControllerSpec &spec, bool firstPoll = true)
    {
        // The controller has to be plugged in before OpenDevice can find it by its id.
        ref = zelsim::PlugController(spec);
        device.reset(OpenDevice(spec.deviceId));
        ASSERT_TRUE(device);
        view = static_cast<RecordingView *>(views.GetCtrlset(spec.deviceId));
        Attach(device.get(), view);
        if (firstPoll) {
            device->Poll();
            view->Take();
        }
        // Opening and the first poll make transfers of their own. Forgetting them here lets a test
        // compare the transcript with exactly what it caused itself.
        zelsim::ClearTranscript(ref);
    }
    void Open(int32_t version, uint32_t hwConfig) { Open(Spec(FreshId(), version, hwConfig)); }

    // Polls once and returns the line and counter news without the status text, which comes with
    // each successful poll and would otherwise have to be listed in every expectation.
    Calls PollLines()
    {
        device->Poll();
        return view->TakeLines();
    }

    // The order of these members matters: views is built with the address of devices, and members
    // are destroyed in reverse order, so the device goes before the view it may be attached to.
    ZelDevList devices;
    RecordingCollection views{&devices};
    std::unique_ptr<ZelDevice> device;
    RecordingView *view = nullptr;
    zelsim::DeviceRef ref = -1;
};

// ---- lines and counters ----

// The first poll after attaching shows every line and counter, off and zero
// ones too: a view reused from an earlier connection keeps nothing stale.
TEST_F(DeviceTest, FreshDeviceShowsEveryLineThenOnlyChanges)
{
    Open(Spec(FreshId(), NEW_FIRMWARE, 0x04), false); // input module in slot 0: counters 0..3
    // This works before any poll because the layout is already read when the device is made.
    ASSERT_TRUE(device->SetOutput(0, true));
    zelsim::SetInput(ref, 0, true);
    // Output 0 is bit 0 and input 0 is bit 8 of the line word, which gives 0x0001 + 0x0100 =
    // 0x0101.
    ASSERT_EQ(zelsim::LineWord(ref), 0x0101);

    device->Poll();
    EXPECT_EQ(view->Take(),
              (Calls{"out 0 1", "out 1 0", "out 2 0", "out 3 0", "in 0 1", "in 1 0", "in 2 0",
                     "in 3 0", "cnt 0 1", "cnt 1 0", "cnt 2 0", "cnt 3 0", "text "}));

    device->Poll(); // nothing changed: only the status text again
    EXPECT_EQ(view->Take(), Calls{"text "});

    zelsim::SetInput(ref, 0, false); // a falling edge does not count
    zelsim::SetInput(ref, 2, true);
    EXPECT_EQ(PollLines(), (Calls{"in 0 0", "in 2 1", "cnt 2 1"}));

    // A switched line is shown at the next poll even when the controller
    // did not follow (the command was lost), so the click's look goes.
    zelsim::InjectFault(
        ref, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, zelsim::FaultKind::Fail, 0, 1});
    EXPECT_FALSE(device->SetOutput(1, true));
    EXPECT_EQ(PollLines(), Calls{"out 1 0"});
    EXPECT_EQ(PollLines(), Calls{});
}

// Every failing call leaves its reason, for the user; the next call starts
// without one.
TEST_F(DeviceTest, EveryFailureLeavesItsReasonUntilTheNextCall)
{
    using zelsim::FaultKind;
    using zelsim::Op;
    // One failing call. The function is a std::function and not a plain pointer because the
    // ReadConfig rows capture the local buffers below.
    struct Row {
        const char *name;
        zelsim::Fault fault; // none when `times` is 0
        std::function<bool(ZelDevice *)> run;
        const char *reason;
    };
    // These are only targets for the ReadConfig rows, which all fail, so their contents are never
    // looked at.
    uint32_t hw, user, regs[8];
    // A failed send gives a fixed prefix, followed by the library's own error text when there is
    // one. A short count brings no such text, so that row ends after the prefix. The last two rows
    // inject nothing, because the number itself is refused.
    const Row rows[] = {
        {"command refused",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Fail, 0, 1},
         [](ZelDevice *d) { return d->SaveToEeprom(); },
         "error sending info to device (wrong count): simulated transfer failure"},
        {"command cut short",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::WrongCount, 7, 1},
         [](ZelDevice *d) { return d->SetOutput(2, true); },
         "error sending info to device (wrong count)"},
        {"gone",
         {Op::SendFeature, ZEL_REPORT_COMMAND, FaultKind::Vanish, 0, 1},
         [](ZelDevice *d) { return d->SetId(0x4444); },
         "error sending info to device (wrong count): device disconnected"},
        {"read cut short",
         {Op::GetFeature, ZEL_REPORT_INFO, FaultKind::WrongCount, 12, 1},
         [&](ZelDevice *d) { return d->ReadConfig(&hw, &user, regs); },
         "wrong count on reading from the device"},
        {"read failed",
         {Op::GetFeature, ZEL_REPORT_INFO, FaultKind::Fail, 0, 1},
         [&](ZelDevice *d) { return d->ReadConfig(&hw, &user, regs); },
         "simulated transfer failure"},
        {"values failed",
         {Op::GetFeature, ZEL_REPORT_VALUES, FaultKind::Fail, 0, 1},
         [](ZelDevice *d) { return d->ReadCounters() >= 0; },
         "simulated transfer failure"},
        {"no such line",
         {Op::Read, -1, FaultKind::Fail, 0, 0},
         [](ZelDevice *d) { return d->SetOutput(12, true); },
         "there is no output line 12"},
        {"no such register",
         {Op::Read, -1, FaultKind::Fail, 0, 0},
         [](ZelDevice *d) { return d->SetReactionRegister(8, 1); },
         "there is no reaction register 8"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Open(NEW_FIRMWARE, 0x44);
        if (row.fault.times != 0)
            zelsim::InjectFault(ref, row.fault);
        EXPECT_FALSE(row.run(device.get()));
        EXPECT_EQ(device->LastFailure(), row.reason);
        // The vanished controller cannot take another command, so the recovery is checked only
        // while it is plugged in. Each fault is set for one transfer and is used up by now, so
        // this save succeeds and must empty the reason.
        if (zelsim::IsPlugged(ref)) {
            EXPECT_TRUE(device->SaveToEeprom());
            EXPECT_EQ(device->LastFailure(), "");
        }
        TearDown();
    }

    // Once the controller is lost, every call says so.
    SetUp();
    Open(NEW_FIRMWARE, 0x44);
    zelsim::Unplug(ref);
    // The poll is what notices the loss and closes the handle. It keeps the library's reason,
    // while later calls find no handle and give the device's own message instead.
    device->Poll();
    EXPECT_EQ(device->LastFailure(), "device disconnected");
    EXPECT_FALSE(device->SetOutput(0, true));
    EXPECT_EQ(device->LastFailure(), "the controller is not connected");
    EXPECT_EQ(device->ReadCounters(), -1);
}

TEST(ModuleBitToLine, BothFirmwareMappings)
{
    const int oldLines[8] = {4, 5, 6, 7, 8, 9, 10, 11};
    const int newLines[8] = {8, 9, 10, 11, 4, 5, 6, 7};
    for (int bit = 8; bit < 16; ++bit) {
        EXPECT_EQ(ZelDevice::ModuleBitToLine(bit, OLD_FIRMWARE), oldLines[bit - 8]) << bit;
        EXPECT_EQ(ZelDevice::ModuleBitToLine(bit, NEW_FIRMWARE), newLines[bit - 8]) << bit;
        // Versions far from the boundary follow the same comparison: 0 counts as old and 5000000
        // as new.
        EXPECT_EQ(ZelDevice::ModuleBitToLine(bit, 0), oldLines[bit - 8]) << bit;
        EXPECT_EQ(ZelDevice::ModuleBitToLine(bit, 5000000), newLines[bit - 8]) << bit;
    }
}

// Each row switches one line on the controller, which sets the line-word bit
// its firmware uses, and expects the notification the panel needs.
TEST_F(DeviceTest, LineChangesOnBothFirmwareMappings)
{
    // One line to switch, the line word it should give and the news the next poll should bring.
    struct Row {
        int32_t version;
        uint32_t hw;
        char kind; // 'o': output line switched by command, 'i': input index driven
        int n;
        uint16_t word;
        Calls expected;
    };
    const Row rows[] = {
        {OLD_FIRMWARE, 0xFF, 'o', 2, 0x0004, {"out 2 1"}},
        {OLD_FIRMWARE, 0xFF, 'o', 4, 0x0100, {"out 4 1"}},
        {OLD_FIRMWARE, 0xFF, 'o', 8, 0x1000, {"out 8 1"}},
        {OLD_FIRMWARE, 0xFF, 'o', 11, 0x8000, {"out 11 1"}},
        {NEW_FIRMWARE, 0xFF, 'o', 4, 0x1000, {"out 4 1"}},
        {NEW_FIRMWARE, 0xFF, 'o', 7, 0x8000, {"out 7 1"}},
        {NEW_FIRMWARE, 0xFF, 'o', 8, 0x0100, {"out 8 1"}},
        {NEW_FIRMWARE, 0x0F, 'o', 5, 0x2000, {"out 5 1"}},
        {NEW_FIRMWARE, 0xF0, 'o', 10, 0x0400, {"out 10 1"}},
        {OLD_FIRMWARE, 0xF4, 'o', 9, 0x2000, {"out 9 1"}},
        {OLD_FIRMWARE, 0xF4, 'i', 2, 0x0400, {"in 2 1", "cnt 2 1"}},
        {OLD_FIRMWARE, 0x4F, 'i', 6, 0x4000, {"in 6 1", "cnt 6 1"}},
        {OLD_FIRMWARE, 0x4F, 'o', 7, 0x0800, {"out 7 1"}},
        {OLD_FIRMWARE, 0x44, 'i', 3, 0x0800, {"in 3 1", "cnt 3 1"}},
        {NEW_FIRMWARE, 0x44, 'i', 7, 0x8000, {"in 7 1", "cnt 7 1"}},
        {NEW_FIRMWARE, 0x40, 'i', 4, 0x1000, {"in 4 1", "cnt 4 1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "version " << row.version << " hw 0x" << std::hex
                                          << row.hw << " " << row.kind << std::dec << row.n);
        SetUp();
        Open(row.version, row.hw);
        if (row.kind == 'o') {
            ASSERT_TRUE(device->SetOutput(row.n, true));
            EXPECT_TRUE(zelsim::OutputOn(ref, row.n));
        } else {
            zelsim::SetInput(ref, row.n, true);
        }
        // Checking the raw word first separates a wrong bit on the controller from a wrong
        // translation in the device.
        EXPECT_EQ(zelsim::LineWord(ref), row.word);
        EXPECT_EQ(PollLines(), row.expected);

        // and back off
        if (row.kind == 'o')
            ASSERT_TRUE(device->SetOutput(row.n, false));
        else
            zelsim::SetInput(ref, row.n, false);
        Calls off = row.expected;
        // Switching off changes the line but no counter, because a falling edge does not count.
        // Only the first entry is kept and its last character replaced, so {"in 2 1", "cnt 2 1"}
        // becomes {"in 2 0"}.
        off.resize(1);
        off[0].back() = '0';
        EXPECT_EQ(PollLines(), off);
        TearDown();
    }
}

// The modules a command plugs in are read at the next poll: the view
// rebuilds its lines and is told every line again, under the new layout.
TEST_F(DeviceTest, AModuleChangeByCommandIsSeenAtTheNextPoll)
{
    // The lines that bits 8 and 12 stand for under each firmware, written out so that they do not
    // depend on ModuleBitToLine.
    struct Row {
        int32_t version;
        int lineForBit8;
        int lineForBit12;
    };
    for (const Row &row : {Row{OLD_FIRMWARE, 4, 8}, Row{NEW_FIRMWARE, 8, 4}}) {
        SCOPED_TRACE(row.version);
        SetUp();
        Open(row.version, 0x40);
        EXPECT_FALSE(
            device->SetOutput(row.lineForBit8, true)); // slot 0 is empty, slot 1 holds inputs
        ASSERT_TRUE(device->SetHardwareConfig(0xFF));
        // The news comes in the order of the bits and not of the line numbers, so new firmware
        // reports 8, 9, 10, 11 and then 4, 5, 6, 7. With 0xFF both slots hold outputs, so no input
        // or counter entries are expected.
        Calls all = {"build", "out 0 0", "out 1 0", "out 2 0", "out 3 0"};
        for (int bit = 8; bit < 16; ++bit)
            all.push_back("out " + std::to_string(ZelDevice::ModuleBitToLine(bit, row.version)) +
                          " 0");
        device->Poll();
        Calls seen = view->Take();
        seen.pop_back(); // the status text
        EXPECT_EQ(seen, all);
        EXPECT_TRUE(device->State().layout.IsOutput(row.lineForBit8));

        ASSERT_TRUE(device->SetOutput(row.lineForBit8, true));
        ASSERT_EQ(zelsim::LineWord(ref), 0x0100);
        EXPECT_EQ(PollLines(), Calls{"out " + std::to_string(row.lineForBit8) + " 1"});
        ASSERT_TRUE(device->SetOutput(row.lineForBit12, true));
        // The first line is still on, so its bit 8 stays beside the new bit 12: 0x0100 + 0x1000 =
        // 0x1100. The poll still reports only the line that changed.
        ASSERT_EQ(zelsim::LineWord(ref), 0x1100);
        EXPECT_EQ(PollLines(), Calls{"out " + std::to_string(row.lineForBit12) + " 1"});
        TearDown();
    }
}

// Each slot with an input module brings four counters, 0 to 3 for the low digit of the
// configuration and 4 to 7 for the high one. A controller with no input module has an empty range,
// written as first 4 and last 3 so that a loop from first to last does nothing.
TEST_F(DeviceTest, CountersAreReadOnlyInsideTheRange)
{
    struct Row {
        uint32_t hw;
        int first, last;
    };
    const Row rows[] = {{0x44, 0, 7}, {0x04, 0, 3}, {0x40, 4, 7}, {0xF4, 0, 3},
                        {0x4F, 4, 7}, {0x00, 4, 3}, {0xFF, 4, 3}, {0x0F, 4, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "hw 0x" << std::hex << row.hw);
        SetUp();
        Open(NEW_FIRMWARE, row.hw);
        // All eight counters are set whatever the modules are, so that one reported from outside
        // the range would show up in the list.
        for (int p = 0; p < 8; ++p)
            zelsim::SetCounter(ref, p, static_cast<uint16_t>(100 + p));
        Calls expected;
        for (int p = row.first; p <= row.last; ++p)
            expected.push_back("cnt " + std::to_string(p) + " " + std::to_string(100 + p));
        EXPECT_EQ(PollLines(), expected);
        EXPECT_EQ(PollLines(), Calls{}); // unchanged values are not repeated

        // Counters 3 and 4 lie on either side of the border between the two slots, and they get
        // the largest 16-bit value and zero. With 0x04 only "cnt 3 65535" is expected, with 0x40
        // only "cnt 4 0" and with 0x44 both.
        zelsim::SetCounter(ref, 3, 65535);
        zelsim::SetCounter(ref, 4, 0);
        expected.clear();
        if (row.first <= 3 && 3 <= row.last)
            expected.push_back("cnt 3 65535");
        if (row.first <= 4 && 4 <= row.last)
            expected.push_back("cnt 4 0");
        EXPECT_EQ(PollLines(), expected);
        TearDown();
    }
}

// An info read that failed when the device was made leaves it with its base
// outputs only, and is tried again at the first poll.
TEST_F(DeviceTest, AnUnreadableInfoReportIsReadAgainAtTheFirstPoll)
{
    const int id = FreshId();
    ref = zelsim::PlugController(Spec(id, NEW_FIRMWARE, 0x44));
    // The device is put together by hand here instead of through Open, because the fault has to be
    // set after the handle is opened and before the constructor reads the info report.
    zel_handle *handle = TakeHandle(id);
    ASSERT_NE(handle, nullptr);
    zelsim::InjectFault(ref,
                        {zelsim::Op::GetFeature, ZEL_REPORT_INFO, zelsim::FaultKind::Fail, 0, 1});
    device.reset(new ZelDevice(id, handle));
    view = static_cast<RecordingView *>(views.GetCtrlset(id));
    Attach(device.get(), view);
    EXPECT_EQ(device->State().layout.Kind(4), LineKind::NONE);
    EXPECT_FALSE(device->SetOutput(4, true));

    // The order matters: the counters are set first and the rising edges then add one, so 5
    // becomes 6 and 6 becomes 7. That is where 6 + k below comes from.
    zelsim::SetCounter(ref, 0, 5);
    zelsim::SetCounter(ref, 1, 6);
    zelsim::SetInput(ref, 0, true);
    zelsim::SetInput(ref, 1, true);
    Calls expected = {"out 0 0", "out 1 0", "out 2 0", "out 3 0", "in 0 1", "in 1 1"};
    for (int k = 2; k < 8; ++k)
        expected.push_back("in " + std::to_string(k) + " 0");
    for (int k = 0; k < 8; ++k)
        expected.push_back("cnt " + std::to_string(k) + " " + std::to_string(k < 2 ? 6 + k : 0));
    device->Poll();
    Calls seen = view->Take();
    ASSERT_FALSE(seen.empty());
    // The layout went from base outputs only to two input modules, so the view has to rebuild its
    // lines before it is told their values.
    EXPECT_EQ(seen.front(), "build");
    seen.erase(seen.begin());
    seen.pop_back(); // the status text
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(device->State().layout.Kind(11), LineKind::INPUT);
}

TEST_F(DeviceTest, ChangesWithoutAViewAreRememberedSilently)
{
    Open(NEW_FIRMWARE, 0x04);
    // The device and the view each hold a link to the other, so both are cleared to separate them.
    device->ClearCtrlset();
    view->ClearDevice();
    ASSERT_TRUE(device->SetOutput(1, true));
    zelsim::SetCounter(ref, 2, 9);
    device->Poll();
    EXPECT_TRUE(view->calls.empty());

    Attach(device.get(), view);
    // Attaching again does not repeat the values: the poll without a view already took output 1
    // and counter 2 as seen. The view hears only of differences from that point on, such as the
    // switch back to 0 below.
    EXPECT_EQ(PollLines(), Calls{});
    ASSERT_TRUE(device->SetOutput(1, false));
    EXPECT_EQ(PollLines(), Calls{"out 1 0"});
}

// ---- 1-Wire status text ----

TEST(SensorText, TemperaturesAndMarkers)
{
    const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B, 0x63, 0x16, 0x03, 0x9E};
    struct Row {
        int raw;
        const char *text;
    };
    // The raw value is in sixteenths of a degree: 0x0191 is 401, and 401 / 16 = 25.0625. 0xFF5E is
    // -162 as a signed value, which gives -10.1250. The last two rows are markers and not
    // temperatures: 0x7FFF reports a CRC error and 0x8000 leaves the temperature out.
    const Row rows[] = {
        {0x0191, "1w: 9e0316631b4aff28    temp: (0x0191) +25.0625 C\n"},
        {0xFF5E, "1w: 9e0316631b4aff28    temp: (0xff5e) -10.1250 C\n"},
        {0xFFFF, "1w: 9e0316631b4aff28    temp: (0xffff) -0.0625 C\n"},
        {0xFFF0, "1w: 9e0316631b4aff28    temp: (0xfff0) -1.0000 C\n"},
        {0x0000, "1w: 9e0316631b4aff28    temp: (0x0000) +0.0000 C\n"},
        {0x0008, "1w: 9e0316631b4aff28    temp: (0x0008) +0.5000 C\n"},
        {0x7FFE, "1w: 9e0316631b4aff28    temp: (0x7ffe) +2047.8750 C\n"},
        {0x8001, "1w: 9e0316631b4aff28    temp: (0x8001) -2047.9375 C\n"},
        {0x7FFF, "1w: 9e0316631b4aff28    temperature: CRC error\n"},
        {0x8000, "1w: 9e0316631b4aff28\n"},
    };
    for (const Row &row : rows) {
        char text[64] = "";
        // The cast turns a literal such as 0x8000 into -32768. Without it the value would be
        // 32768, which is an ordinary temperature to this function and not the marker.
        ZelDevice::AppendSensorText(text, sizeof text, rom, static_cast<int16_t>(row.raw));
        EXPECT_STREQ(text, row.text) << std::hex << row.raw;
    }

    const unsigned char empty[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The function appends, so text already in the buffer must survive. An entry without a sensor
    // adds nothing at all, not even a line break.
    char text[64] = "before\n";
    ZelDevice::AppendSensorText(text, sizeof text, empty, 0x0191);
    EXPECT_STREQ(text, "before\n");
    ZelDevice::AppendSensorText(text, sizeof text, rom, -32768);
    EXPECT_STREQ(text, "before\n1w: 9e0316631b4aff28\n");
}

// The line as the printf formats give it, computed the long way.
std::string ReferenceLine(const unsigned char rom[8], int t)
{
    char line[128];
    int n = snprintf(line, sizeof line, "1w: ");
    for (int i = 7; i >= 0; --i)
        n += snprintf(line + n, sizeof line - n, "%02x", rom[i]);
    // The two markers are compared as full ints, so 32768 or -32769 is still formatted as a
    // temperature although its low 16 bits look like a marker.
    if (t == -32768) {
        snprintf(line + n, sizeof line - n, "\n");
    } else if (t == 32767) {
        snprintf(line + n, sizeof line - n, "    temperature: CRC error\n");
    } else {
        // The shift rounds down and the low four bits count up from there, each worth 0.0625 or
        // 625 ten-thousandths. For -162 this gives whole -11 and frac 14 * 625 = 8750.
        int whole = t >> 4, frac = (t & 15) * 625;
        char sign = '+';
        // Below zero the pair has to be turned into a magnitude: -11 and 8750 become 10 and 1250,
        // printed as -10.1250. The sign is kept apart because -1 gives whole 0, and a plain number
        // could not show the minus in -0.0625.
        if (t < 0) {
            sign = '-';
            if (frac > 0) {
                frac = 10000 - frac;
                whole = -whole - 1;
            } else {
                whole = -whole;
            }
        }
        snprintf(line + n, sizeof line - n, "    temp: (0x%04hx) %c%d.%04d C\n",
                 static_cast<unsigned short>(t), sign, whole, frac);
    }
    return line;
}

// Every raw value gives the printf-formatted line, of at most 52
// characters, so six sensors always fit the shared buffer.
TEST(SensorText, EveryValueMatchesTheFormatAndFitsItsShareOfTheBuffer)
{
    // The bytes include leading zeros and high values, to check that each takes two digits and is
    // not sign-extended.
    const unsigned char rom[8] = {0xFF, 0x00, 0x10, 0x9A, 0xBC, 0xDE, 0x01, 0xF0};
    size_t longest = 0;
    for (int t = -32768; t <= 32767; ++t) {
        // This is room for 52 characters and the terminator, so a longer line would be cut and
        // fail the comparison.
        char text[53] = "";
        ZelDevice::AppendSensorText(text, sizeof text, rom, t);
        ASSERT_EQ(std::string(text), ReferenceLine(rom, t)) << t;
        longest = std::max(longest, strlen(text));
    }
    EXPECT_EQ(longest, 52u);

    // Beyond 16 bits the same format holds (the raw value shows its low 16
    // bits), up to the nine-digit wholes of the extreme ints.
    for (int t : {INT_MIN, INT_MIN + 1, -32769, 32768, 0x12345678, INT_MAX}) {
        char text[80] = "";
        ZelDevice::AppendSensorText(text, sizeof text, rom, t);
        EXPECT_EQ(std::string(text), ReferenceLine(rom, t)) << t;
    }
}

TEST(SensorText, NeverWritesPastTheCapacity)
{
    const unsigned char rom[8] = {0x28, 1, 2, 3, 4, 5, 6, 7};
    char buffer[80];
    // The filler makes a write beyond the given capacity visible, since the real array is much
    // larger than the 20 bytes the function is told about.
    memset(buffer, '#', sizeof buffer);
    strcpy(buffer, "12345");
    // The capacity counts the existing text and the terminator: 20 - 1 - 5 leaves 14 characters,
    // which are "1w: " and ten hex digits.
    ZelDevice::AppendSensorText(buffer, 20, rom, 0x0191);
    EXPECT_EQ(strlen(buffer), 19u);
    EXPECT_STREQ(buffer, "123451w: 0706050403");
    for (size_t i = 20; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '#') << i;

    // A text that already fills its capacity stays as it is.
    ZelDevice::AppendSensorText(buffer, 20, rom, 0x0191);
    EXPECT_STREQ(buffer, "123451w: 0706050403");
    // With a capacity of 0 there is no room even for a terminator, so the buffer must not be
    // written.
    ZelDevice::AppendSensorText(buffer, 0, rom, 0x0191);
    EXPECT_STREQ(buffer, "123451w: 0706050403");
}

TEST_F(DeviceTest, StatusTextByExtraStateLayout)
{
    const std::string a = "1w: 9e0316631b4aff28    temp: (0x0191) +25.0625 C\n";
    const std::string bCrc = "1w: 0706050403020128    temperature: CRC error\n";
    const std::string bNoTemp = "1w: 0706050403020128\n";
    const std::string bCold = "1w: 0706050403020128    temp: (0xff5e) -10.1250 C\n";
    struct Row {
        int layout;
        std::vector<zelsim::Sensor> sensors;
        std::string text;
    };
    // The layout decides how many places are read and how. An empty place takes up one of them
    // without giving a line: in the second row ROM_EMPTY fills one of four, so the fifth sensor
    // does not appear. Layout 1 has six places, layout 2 gives no text, and the remaining rows
    // give the unknown-version message.
    const std::vector<Row> rows = {
        {1, {MakeSensor(ROM_A, 0x0191)}, a},
        {0,
         {MakeSensor(ROM_A, 0x0191), MakeSensor(ROM_EMPTY, 0x0191), MakeSensor(ROM_B, 0x7FFF),
          MakeSensor(ROM_B, 0x8000), MakeSensor(ROM_B, 0xFF5E)},
         a + bCrc + bNoTemp}, // layout 0 has four places
        {1,
         {MakeSensor(ROM_EMPTY, 0), MakeSensor(ROM_A, 0x0191), MakeSensor(ROM_B, 0x7FFF),
          MakeSensor(ROM_B, 0x8000), MakeSensor(ROM_B, 0xFF5E), MakeSensor(ROM_A, 0x0191)},
         a + bCrc + bNoTemp + bCold + a},
        {1, {}, ""},
        {2, {MakeSensor(ROM_A, 0x0191)}, ""},
        {3, {MakeSensor(ROM_A, 0x0191)}, "Extra state version unknown"},
        {255, {}, "Extra state version unknown"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.layout);
        SetUp();
        // Lines and counters do not change in this test, so after the poll made by Open the status
        // text is the only call left to compare.
        zelsim::ControllerSpec spec = Spec(FreshId());
        spec.extraLayout = row.layout;
        spec.sensors = row.sensors;
        Open(spec);
        device->Poll();
        EXPECT_EQ(view->Take(), Calls{"text " + row.text});
        device->Poll(); // given again even when unchanged
        EXPECT_EQ(view->Take(), Calls{"text " + row.text});
        TearDown();
    }
}

TEST_F(DeviceTest, SixLongestEntriesFillTheStatusTextExactly)
{
    zelsim::ControllerSpec spec = Spec(FreshId());
    spec.extraLayout = 1;
    // 0x8001 gives -2047.9375, which has four digits before the point and so the longest form. Six
    // lines of 52 characters make 312 in all.
    for (int k = 0; k < 6; ++k)
        spec.sensors.push_back(
            MakeSensor({0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}, 0x8001));
    Open(spec);
    device->Poll();
    const std::string line = "1w: abababababababab    temp: (0x8001) -2047.9375 C\n";
    ASSERT_EQ(line.size(), 52u);
    std::string all;
    for (int k = 0; k < 6; ++k)
        all += line;
    EXPECT_EQ(view->Take(), Calls{"text " + all});

    // A shorter text afterwards starts from an empty buffer.
    zelsim::SetExtraLayout(ref, 2);
    device->Poll();
    EXPECT_EQ(view->Take(), Calls{"text "});
}

// ---- losing the controller ----

TEST_F(DeviceTest, FailedStateReadClosesTheDeviceForGood)
{
    // A vanished controller, a failed transfer and a count of 63 are treated alike: the state
    // cannot be relied on, so the device closes its handle.
    const zelsim::Fault faults[] = {
        {zelsim::Op::GetFeature, ZEL_REPORT_STATE, zelsim::FaultKind::Vanish, 0, 1},
        {zelsim::Op::GetFeature, ZEL_REPORT_STATE, zelsim::FaultKind::Fail, 0, 1},
        {zelsim::Op::GetFeature, ZEL_REPORT_STATE, zelsim::FaultKind::WrongCount, 63, 1},
    };
    for (const zelsim::Fault &fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.kind));
        SetUp();
        Open(NEW_FIRMWARE, 0x04);
        ASSERT_TRUE(device->SetOutput(0, true));
        zelsim::InjectFault(ref, fault);

        device->Poll();
        // The output switched on above is not reported, because the poll gives up before it
        // compares any line.
        EXPECT_EQ(view->Take(), Calls{"title"}); // no line, counter or text news
        EXPECT_EQ(view->Device(), nullptr);
        EXPECT_TRUE(device->HasCtrlset()); // still polled until the next rescan
        EXPECT_FALSE(device->IsConnected());
        EXPECT_EQ(zelsim::OpenCount(ref), 0);
        // The poll stops at the failed state read and does not go on to ask for the extra state.
        EXPECT_EQ(ReadReportIds(ref), std::vector<int>{ZEL_REPORT_STATE});

        // The handle is gone even if the controller answers again.
        if (zelsim::IsPlugged(ref) == false)
            zelsim::Replug(ref);
        zelsim::ClearTranscript(ref);
        // Polling a closed device makes no transfer and does not announce the loss a second time,
        // which the empty transcript and the empty call list below confirm.
        device->Poll();
        uint32_t hw, user, regs[8];
        EXPECT_FALSE(device->SetOutput(0, false));
        EXPECT_FALSE(device->SetUserConfig(1));
        EXPECT_FALSE(device->SetHardwareConfig(1));
        EXPECT_FALSE(device->SetReactionRegister(1, 1));
        EXPECT_FALSE(device->SaveToEeprom());
        EXPECT_FALSE(device->RestoreFromEeprom());
        EXPECT_FALSE(device->RestoreFactoryDefaults());
        EXPECT_FALSE(device->ReadConfig(&hw, &user, regs));
        EXPECT_EQ(device->ReadCounters(), -1);
        EXPECT_FALSE(device->SetId(0x7777));
        EXPECT_TRUE(zelsim::Transcript(ref).empty());
        EXPECT_TRUE(view->calls.empty());
        TearDown();
    }
}

// The extra state supplies only the status text, so its failure is reported there. The line news
// from the state read before it is still delivered, and first.
TEST_F(DeviceTest, UnreadableExtraStateKeepsTheDeviceAndItsLineNews)
{
    zelsim::ControllerSpec spec = Spec(FreshId(), NEW_FIRMWARE, 0x04);
    spec.sensors = {MakeSensor(ROM_A, 0x0191)};
    Open(spec);
    ASSERT_TRUE(device->SetOutput(3, true));
    zelsim::InjectFault(ref,
                        {zelsim::Op::GetFeature, ZEL_REPORT_EXTRA, zelsim::FaultKind::Fail, 0, 1});
    device->Poll();
    EXPECT_EQ(view->Take(), (Calls{"out 3 1", "text Error getting extra state"}));
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(view->Device(), device.get());

    // The fault was set for one read, so the normal text is back without reopening the device.
    device->Poll();
    EXPECT_EQ(view->Take(), Calls{"text 1w: 9e0316631b4aff28    temp: (0x0191) +25.0625 C\n"});
}

TEST_F(DeviceTest, UnpluggedBetweenTheTwoReads)
{
    Open(NEW_FIRMWARE, 0x04);
    zelsim::SetInput(ref, 1, true);
    zelsim::InjectFault(
        ref, {zelsim::Op::GetFeature, ZEL_REPORT_EXTRA, zelsim::FaultKind::Vanish, 0, 1});
    // The state read has already succeeded when the controller disappears, so the input and its
    // counter are reported as usual. A failed extra read does not close the handle, which is why
    // the device still counts as connected.
    device->Poll();
    EXPECT_EQ(view->Take(), (Calls{"in 1 1", "cnt 1 1", "text Error getting extra state"}));
    EXPECT_TRUE(device->IsConnected());

    device->Poll(); // the next state read finds it gone
    EXPECT_EQ(view->Take(), Calls{"title"});
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(view->Device(), nullptr);
}

// ---- commands and reads ----

TEST_F(DeviceTest, EveryCommandReachesTheControllerWithItsBytes)
{
    // A command and the eight bytes it should send. The functions capture nothing, so a plain
    // function pointer is enough.
    struct Row {
        const char *name;
        bool (*run)(ZelDevice *);
        Bytes bytes;
    };
    const Row rows[] = {
        {"line 0 on",
         [](ZelDevice *d) { return d->SetOutput(0, true); },
         {4, 28, 0, 0, 0x01, 0x00, 0, 0}},
        {"line 3 off",
         [](ZelDevice *d) { return d->SetOutput(3, false); },
         {4, 28, 0, 0, 0x80, 0x00, 0, 0}},
        {"line 5 on",
         [](ZelDevice *d) { return d->SetOutput(5, true); },
         {4, 28, 0, 0, 0x04, 0x01, 0, 0}},
        {"line 11 on",
         [](ZelDevice *d) { return d->SetOutput(11, true); },
         {4, 28, 0, 0, 0x40, 0x02, 0, 0}},
        {"line 11 off",
         [](ZelDevice *d) { return d->SetOutput(11, false); },
         {4, 28, 0, 0, 0x80, 0x02, 0, 0}},
        {"user config",
         [](ZelDevice *d) { return d->SetUserConfig(0x80010203); },
         {4, 22, 0, 0, 0x03, 0x02, 0x01, 0x80}},
        {"hw config",
         [](ZelDevice *d) { return d->SetHardwareConfig(0x00C8004F); },
         {4, 21, 0, 0, 0x4F, 0x00, 0xC8, 0x00}},
        {"register 5",
         [](ZelDevice *d) { return d->SetReactionRegister(5, 0xA1B2); },
         {4, 24, 5, 0, 0xB2, 0xA1, 0, 0}},
        {"register 7",
         [](ZelDevice *d) { return d->SetReactionRegister(7, 0xFFFFFFFF); },
         {4, 24, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"save", [](ZelDevice *d) { return d->SaveToEeprom(); }, {4, 25, 0, 0, 0, 0, 0, 0}},
        {"restore", [](ZelDevice *d) { return d->RestoreFromEeprom(); }, {4, 26, 0, 0, 0, 0, 0, 0}},
        {"factory",
         [](ZelDevice *d) { return d->RestoreFactoryDefaults(); },
         {4, 27, 0, 0, 0, 0, 0, 0}},
        {"set id",
         [](ZelDevice *d) { return d->SetId(0x12345678); },
         {4, 23, 0, 0, 0x78, 0x56, 0x34, 0x12}},
        {"set id -2",
         [](ZelDevice *d) { return d->SetId(-2); },
         {4, 23, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        Open(OLD_FIRMWARE, 0xFF);
        EXPECT_TRUE(row.run(device.get()));
        EXPECT_EQ(zelsim::SentCommands(ref), std::vector<Bytes>{row.bytes});

        // A transfer that fails or is cut short makes the operation fail.
        for (zelsim::FaultKind kind : {zelsim::FaultKind::Fail, zelsim::FaultKind::WrongCount}) {
            // A count of 7 is one short of the eight-byte command. The row is run again on the
            // same device, so a success just before does not hide the failure.
            zelsim::InjectFault(ref, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, kind, 7, 1});
            EXPECT_FALSE(row.run(device.get()));
        }
        TearDown();
    }
}

TEST_F(DeviceTest, CommandsReachTheControllersState)
{
    Open(OLD_FIRMWARE, 0xFF);
    EXPECT_TRUE(device->SetOutput(9, true));
    EXPECT_TRUE(zelsim::OutputOn(ref, 9));
    EXPECT_TRUE(device->SetUserConfig(0x00400010));
    EXPECT_EQ(zelsim::UserConfig(ref), 0x00400010u);
    EXPECT_TRUE(device->SetHardwareConfig(0x00640044));
    EXPECT_EQ(zelsim::HwConfig(ref), 0x00640044u);
    EXPECT_TRUE(device->SetReactionRegister(2, 0xCAFE));
    EXPECT_EQ(zelsim::Reaction(ref, 2), 0xCAFEu);

    uint32_t hw = 0, user = 0, regs[8] = {0};
    // Reading back through the info report confirms that the values arrive in the right fields,
    // including a register that was not set and stays 0.
    ASSERT_TRUE(device->ReadConfig(&hw, &user, regs));
    EXPECT_EQ(hw, 0x00640044u);
    EXPECT_EQ(user, 0x00400010u);
    EXPECT_EQ(regs[2], 0xCAFEu);
    EXPECT_EQ(regs[0], 0u);
}

TEST_F(DeviceTest, LineAndRegisterNumbersOutsideTheControllerSendNothing)
{
    Open(OLD_FIRMWARE, 0xFF);
    // Outputs run from 0 to 11 and registers from 0 to 7. The numbers just outside each end are
    // refused before a transfer, so the transcript stays empty.
    EXPECT_FALSE(device->SetOutput(-1, true));
    EXPECT_FALSE(device->SetOutput(12, true));
    EXPECT_FALSE(device->SetReactionRegister(-1, 1));
    EXPECT_FALSE(device->SetReactionRegister(8, 1));
    EXPECT_TRUE(zelsim::Transcript(ref).empty());
}

TEST_F(DeviceTest, ReadConfigCopiesTheInfoReport)
{
    zelsim::ControllerSpec spec = Spec(FreshId(), NEW_FIRMWARE, 0x00C8004F);
    spec.userConfig = 0x00800005;
    for (int r = 0; r < 8; ++r)
        spec.reaction[r] = 0x11111111u * static_cast<uint32_t>(r + 1);
    Open(spec);
    uint32_t hw = 0, user = 0, regs[8] = {0};
    ASSERT_TRUE(device->ReadConfig(&hw, &user, regs));
    EXPECT_EQ(hw, 0x00C8004Fu);
    EXPECT_EQ(user, 0x00800005u);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(regs[r], spec.reaction[r]) << r;

    zelsim::InjectFault(ref,
                        {zelsim::Op::GetFeature, ZEL_REPORT_INFO, zelsim::FaultKind::Fail, 0, 1});
    uint32_t untouched = 42;
    // One variable serves for both values, because a write through either pointer would change the
    // 42.
    EXPECT_FALSE(device->ReadConfig(&untouched, &untouched, regs));
    EXPECT_EQ(untouched, 42u);
    EXPECT_TRUE(device->IsConnected()); // a failed read does not close
}

TEST_F(DeviceTest, ReadCountersAsksForTheValuesReport)
{
    struct Row {
        uint32_t hw;
        int count;
    };
    // The result is the number of counters the modules provide. With 0xFF that is 0, and the
    // report is still requested once.
    for (const Row &row : {Row{0x44, 8}, Row{0x40, 4}, Row{0x04, 4}, Row{0xFF, 0}}) {
        SCOPED_TRACE(row.hw);
        SetUp();
        Open(NEW_FIRMWARE, row.hw);
        EXPECT_EQ(device->ReadCounters(), row.count);
        const std::vector<int> reads = ReadReportIds(ref);
        EXPECT_EQ(std::count(reads.begin(), reads.end(), ZEL_REPORT_VALUES), 1);
        zelsim::InjectFault(
            ref, {zelsim::Op::GetFeature, ZEL_REPORT_VALUES, zelsim::FaultKind::Fail, 0, 1});
        // A failure gives -1, so that it cannot be mistaken for a controller that has no counters.
        EXPECT_EQ(device->ReadCounters(), -1);
        TearDown();
    }
}

TEST_F(DeviceTest, SetIdReKeysTheDeviceAndLetsGoOfTheView)
{
    Open(NEW_FIRMWARE, 0x44);
    const int oldId = device->GetId();
    const int newId = FreshId();

    // The device takes the new id only once the command has gone through. The view stays under the
    // old id and loses its device, so it has to refresh its title.
    ASSERT_TRUE(device->SetId(newId));
    EXPECT_EQ(device->GetId(), newId);
    EXPECT_EQ(zelsim::DeviceId(ref), newId);
    EXPECT_FALSE(device->HasCtrlset());
    EXPECT_EQ(view->Device(), nullptr);
    EXPECT_EQ(view->Take(), Calls{"title"});
    EXPECT_EQ(view->GetId(), oldId);
    EXPECT_TRUE(device->IsConnected()); // keeps its handle

    // A refused change keeps id and view.
    Attach(device.get(), view);
    zelsim::InjectFault(
        ref, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, zelsim::FaultKind::Fail, 0, 1});
    EXPECT_FALSE(device->SetId(FreshId()));
    EXPECT_EQ(device->GetId(), newId);
    EXPECT_TRUE(device->HasCtrlset());
    EXPECT_EQ(view->Device(), device.get());
    EXPECT_TRUE(view->calls.empty());
}

TEST_F(DeviceTest, SyncModulesRecordsTheSlotsTheControllerReports)
{
    Open(NEW_FIRMWARE, 0x0064004F);
    // The file is compared at the end to show that syncing changes the settings in memory only.
    const std::string fileBefore = ReadFile(TestSettingsPath());
    device_settings *settings = device_settings_get(device->GetId());
    // The slots start without modules, so the values found after the sync must come from the
    // controller.
    ASSERT_EQ(device_settings_module(settings, 0), MODULE_NONE);

    device->SyncModules();
    // The low digit of 0x4F describes slot 0 and the high digit slot 1, where F stands for outputs
    // and 4 for inputs.
    EXPECT_EQ(device_settings_module(settings, 0), MODULE_OUTPUT);
    EXPECT_EQ(device_settings_module(settings, 1), MODULE_INPUT);

    ASSERT_TRUE(device->SetHardwareConfig(0x00640040));
    device->SyncModules();
    // A slot that has become empty is set back to none, so the sync replaces the earlier record
    // and does not just add to it.
    EXPECT_EQ(device_settings_module(settings, 0), MODULE_NONE);
    EXPECT_EQ(device_settings_module(settings, 1), MODULE_INPUT);

    // An unreadable info report changes nothing.
    ASSERT_TRUE(device->SetHardwareConfig(0x006400FF));
    zelsim::InjectFault(ref,
                        {zelsim::Op::GetFeature, ZEL_REPORT_INFO, zelsim::FaultKind::Fail, 0, 1});
    device->SyncModules();
    EXPECT_EQ(device_settings_module(settings, 0), MODULE_NONE);
    EXPECT_EQ(ReadFile(TestSettingsPath()), fileBefore); // nothing written
}

TEST_F(DeviceTest, DestroyingTheDeviceClosesItsHandle)
{
    Open(NEW_FIRMWARE, 0x44);
    EXPECT_EQ(zelsim::OpenCount(ref), 1);
    device.reset();
    EXPECT_EQ(zelsim::OpenCount(ref), 0);
    // The view outlives the device, so the destructor has to clear the view's pointer to it. It
    // does so without a title call, unlike a lost controller or a changed id.
    EXPECT_EQ(view->Device(), nullptr);
    EXPECT_TRUE(view->calls.empty());
}

} // namespace

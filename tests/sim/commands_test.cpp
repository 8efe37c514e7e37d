// What every command does to the simulated controller, and how lines and
// inputs show in the line word on old and new firmware.
#include "sim_test_util.h"

using namespace simtest;
using zelsim::ControllerSpec;

namespace {

class CommandsTest : public SimulatorTest {
protected:
    zelsim::DeviceRef Plug(int32_t version, uint32_t hwConfig)
    {
        ControllerSpec spec;
        spec.version = version;
        spec.hwConfig = hwConfig;
        ref_ = zelsim::PlugController(spec);
        dev_ = Open(ref_);
        EXPECT_NE(dev_, nullptr);
        return ref_;
    }

    // The output action word for one line, as the program builds it.
    static uint32_t Action(int line, bool on)
    {
        return (on ? 1u : 2u) << (2 * (line % 4)) | (line / 4) << 8;
    }

    Reply Info() { return GetReport(dev_, 2, 64); }

    zelsim::DeviceRef ref_ = 0;
    hid_device *dev_ = nullptr;
};

// Which line-word bit shows output line 0-11.
int OldFirmwareBit(int line)
{
    return line < 4 ? line : line + 4;
}
int NewFirmwareBit(int line)
{
    return line < 4 ? line : line < 8 ? line + 8 : line;
}

TEST_F(CommandsTest, SetOutputsSwitchesEachLineOnItsFirmwareBit)
{
    const struct {
        int32_t version;
        int (*bit)(int);
    } firmwares[] = {
        {3999999, OldFirmwareBit}, {4000000, NewFirmwareBit}, {4000001, NewFirmwareBit}};
    for (const auto &fw : firmwares) {
        zelsim::DeviceRef ref = Plug(fw.version, 0xFF); // output modules in both slots
        for (int line = 0; line < 12; ++line) {
            SCOPED_TRACE(testing::Message() << "version " << fw.version << " line " << line);
            ASSERT_EQ(SendCommand(dev_, 28, 0, Action(line, true)), 8);
            EXPECT_EQ(zelsim::LineWord(ref), 1 << fw.bit(line));
            EXPECT_TRUE(zelsim::OutputOn(ref, line));
            EXPECT_EQ(U16(GetReport(dev_, 3, 64).bytes, 20), 1 << fw.bit(line));
            ASSERT_EQ(SendCommand(dev_, 28, 0, Action(line, false)), 8);
            EXPECT_EQ(zelsim::LineWord(ref), 0);
            EXPECT_FALSE(zelsim::OutputOn(ref, line));
        }
    }
}

TEST_F(CommandsTest, SetOutputsChangesOnlyTheLinesItNames)
{
    zelsim::DeviceRef ref = Plug(4000001, 0x0F);
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x0055), 8); // lines 0-3 on
    EXPECT_EQ(zelsim::LineWord(ref), 0x000F);
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x0008), 8); // line 1 off, the rest untouched
    EXPECT_EQ(zelsim::LineWord(ref), 0x000D);
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x0190), 8); // line 6 on, line 7 off, lines 4-5 untouched
    EXPECT_EQ(zelsim::LineWord(ref), 0x000D | 1 << 14);
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x01FF), 8); // action 3 means no change
    EXPECT_EQ(zelsim::LineWord(ref), 0x000D | 1 << 14);
}

TEST_F(CommandsTest, ModuleLinesSwitchOnlyInOutputSlots)
{
    for (uint32_t hw : {0x00u, 0x44u, 0x4Fu}) {
        SCOPED_TRACE(hw);
        zelsim::DeviceRef ref = Plug(3999999, hw);
        bool slot0Output = (hw & 0xF) == 15;
        EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0155), 8);
        EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0255), 8);
        EXPECT_EQ(SendCommand(dev_, 28, 0, 0x0355), 8); // no such group
        EXPECT_EQ(zelsim::LineWord(ref), slot0Output ? 0x0F00 : 0);
        for (int line = 8; line < 12; ++line)
            EXPECT_FALSE(zelsim::OutputOn(ref, line));
    }
}

// Bits without a line behind them (as a module of an unknown kind might set)
// come on top of the lines' own and leave the relays alone.
TEST_F(CommandsTest, StrayLineBitsAreAddedToTheLineWord)
{
    zelsim::DeviceRef ref = Plug(3999999, 0x71);
    ASSERT_EQ(SendCommand(dev_, 28, 0, 0x0001), 8); // line 0 on
    zelsim::SetStrayLineBits(ref, 0x42F0);
    EXPECT_EQ(zelsim::LineWord(ref), 0x42F1);
    zelsim::SetStrayLineBits(ref, 0);
    EXPECT_EQ(zelsim::LineWord(ref), 0x0001);
    for (int line = 1; line < 12; ++line)
        EXPECT_FALSE(zelsim::OutputOn(ref, line));
}

TEST_F(CommandsTest, InputsUseBitAndCounterOfTheirModuleIndexOnEveryFirmware)
{
    for (int32_t version : {3999999, 4000000}) {
        zelsim::DeviceRef ref = Plug(version, 0x44);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(testing::Message() << "version " << version << " input " << k);
            zelsim::SetInput(ref, k, true);
            EXPECT_EQ(zelsim::LineWord(ref), 1 << (8 + k));
            EXPECT_EQ(zelsim::Counter(ref, k), 1);
            zelsim::SetInput(ref, k, false);
            EXPECT_EQ(zelsim::LineWord(ref), 0);
        }
    }
}

// On newer firmware slot 0's outputs and slot 1's inputs both show on bits
// 12-15; the relays and the inputs stay apart all the same.
TEST_F(CommandsTest, SharedBitsOnNewFirmwareKeepRelaysAndInputsApart)
{
    zelsim::DeviceRef ref = Plug(4000000, 0x4F); // slot 0 output, slot 1 input
    zelsim::SetInput(ref, 4, true);
    EXPECT_EQ(zelsim::LineWord(ref), 1 << 12);
    EXPECT_FALSE(zelsim::OutputOn(ref, 4));

    ASSERT_EQ(SendCommand(dev_, 28, 0, Action(5, true)), 8);
    zelsim::SetInput(ref, 4, false);
    EXPECT_EQ(zelsim::LineWord(ref), 1 << 13);
    EXPECT_TRUE(zelsim::OutputOn(ref, 5));
    EXPECT_FALSE(zelsim::OutputOn(ref, 4));
    EXPECT_EQ(zelsim::Counter(ref, 4), 1);
    EXPECT_EQ(zelsim::Counter(ref, 5), 0);
}

TEST_F(CommandsTest, CountersCountRisingEdgesAndWrap)
{
    zelsim::DeviceRef ref = Plug(4000001, 0x40); // input module in slot 1 only
    zelsim::SetInput(ref, 5, true);
    zelsim::SetInput(ref, 5, true); // still on: no edge
    zelsim::SetInput(ref, 5, false);
    zelsim::SetInput(ref, 5, false);
    zelsim::SetInput(ref, 5, true);
    EXPECT_EQ(zelsim::Counter(ref, 5), 2);

    zelsim::SetCounter(ref, 6, 0xFFFF);
    zelsim::SetInput(ref, 6, true);
    EXPECT_EQ(zelsim::Counter(ref, 6), 0);

    // Slot 0 has no input module: its inputs are ignored.
    zelsim::SetInput(ref, 1, true);
    EXPECT_EQ(zelsim::Counter(ref, 1), 0);
    EXPECT_EQ(zelsim::LineWord(ref), 1 << 13 | 1 << 14);
    // Indexes outside 0-7 are ignored.
    zelsim::SetInput(ref, 8, true);
    zelsim::SetInput(ref, -1, true);
    EXPECT_EQ(zelsim::LineWord(ref), 1 << 13 | 1 << 14);
}

TEST_F(CommandsTest, ConfigurationCommandsChangeWhatTheInfoReportShows)
{
    zelsim::DeviceRef ref = Plug(4000001, 0x46000000);
    EXPECT_EQ(SendCommand(dev_, 21, 0, 0x1234004F), 8);
    EXPECT_EQ(SendCommand(dev_, 22, 0, 0x00F00020), 8);
    EXPECT_EQ(SendCommand(dev_, 24, 5, 0xA1B2), 8);
    EXPECT_EQ(SendCommand(dev_, 24, 8, 0xDEAD), 8); // no register 8: taken, no effect
    EXPECT_EQ(SendCommand(dev_, 23, 0, 0x80000001), 8);

    Reply info = Info();
    EXPECT_EQ(U32(info.bytes, 16), 0x1234004Fu);
    EXPECT_EQ(U32(info.bytes, 20), 0x00F00020u);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(U32(info.bytes, 32 + 4 * k), k == 5 ? 0xA1B2u : 0u) << k;
    EXPECT_EQ(zelsim::DeviceId(ref), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(zelsim::HwConfig(ref), 0x1234004Fu);
    EXPECT_EQ(zelsim::UserConfig(ref), 0x00F00020u);
    EXPECT_EQ(zelsim::Reaction(ref, 5), 0xA1B2u);
}

TEST_F(CommandsTest, ChangingASlotsModuleDropsItsLines)
{
    zelsim::DeviceRef ref = Plug(3999999, 0x4F);
    SendCommand(dev_, 28, 0, 0x0155); // slot 0 outputs on
    zelsim::SetInput(ref, 4, true);   // slot 1 input on
    SendCommand(dev_, 21, 0, 0x4F);   // same modules: nothing changes
    EXPECT_EQ(zelsim::LineWord(ref), 0x0F00 | 1 << 12);
    SendCommand(dev_, 21, 0, 0xF4); // swap the modules
    EXPECT_EQ(zelsim::LineWord(ref), 0);
    SendCommand(dev_, 21, 0, 0x4F); // and back: the old lines stay off
    EXPECT_EQ(zelsim::LineWord(ref), 0);
}

TEST_F(CommandsTest, EepromKeepsWhatWasSavedAndFactoryDefaultsLeaveItAlone)
{
    zelsim::DeviceRef ref = Plug(4000001, 0x1000004F);
    // Restoring before any save brings back the configuration of delivery.
    SendCommand(dev_, 22, 0, 0x11);
    SendCommand(dev_, 26, 0, 0);
    EXPECT_EQ(zelsim::UserConfig(ref), ControllerSpec().userConfig);

    SendCommand(dev_, 21, 0, 0x22220044);
    SendCommand(dev_, 22, 0, 0x33);
    SendCommand(dev_, 24, 7, 0x44);
    SendCommand(dev_, 23, 0, 0x5555);
    EXPECT_EQ(SendCommand(dev_, 25, 0, 0), 8);

    SendCommand(dev_, 21, 0, 0x0000000F);
    SendCommand(dev_, 22, 0, 0x66);
    SendCommand(dev_, 24, 7, 0x77);
    SendCommand(dev_, 23, 0, 0x8888);
    EXPECT_EQ(SendCommand(dev_, 27, 0, 0), 8);
    EXPECT_EQ(zelsim::HwConfig(ref), (uint32_t(zelsim::kFactoryTactLength) << 16) | 0x0F);
    EXPECT_EQ(zelsim::UserConfig(ref), zelsim::kFactoryUserConfig);
    EXPECT_EQ(zelsim::Reaction(ref, 7), 0u);
    EXPECT_EQ(zelsim::DeviceId(ref), 0x8888);

    EXPECT_EQ(SendCommand(dev_, 26, 0, 0), 8);
    EXPECT_EQ(zelsim::HwConfig(ref), 0x22220044u);
    EXPECT_EQ(zelsim::UserConfig(ref), 0x33u);
    EXPECT_EQ(zelsim::Reaction(ref, 7), 0x44u);
    EXPECT_EQ(zelsim::DeviceId(ref), 0x5555);
}

TEST_F(CommandsTest, CommandThirtyTwoClearsCountersAndUnknownCodesChangeNothing)
{
    zelsim::DeviceRef ref = Plug(4000001, 0x44);
    zelsim::SetCounter(ref, 0, 7);
    zelsim::SetCounter(ref, 7, 9);
    Reply infoBefore = Info();
    Reply stateBefore = GetReport(dev_, 3, 64);
    for (int code : {0, 20, 29, 33, 34, 99, 255}) {
        EXPECT_EQ(SendCommand(dev_, code, 3, 0xFFFFFFFF), 8) << code;
        EXPECT_EQ(Info().bytes, infoBefore.bytes) << code;
        EXPECT_EQ(GetReport(dev_, 3, 64).bytes, stateBefore.bytes) << code;
    }
    EXPECT_EQ(SendCommand(dev_, 32, 0, 0), 8);
    EXPECT_EQ(zelsim::Counter(ref, 0), 0);
    EXPECT_EQ(zelsim::Counter(ref, 7), 0);
    EXPECT_EQ(zelsim::SentCommands(ref).size(), 8u);
}

TEST_F(CommandsTest, ShortReportsAreRefusedAndLongerOnesTaken)
{
    zelsim::DeviceRef ref = Plug(4000001, 0);
    unsigned char command[9] = {4, 28, 0, 0, 0x01, 0, 0, 0, 0x99};
    EXPECT_EQ(hid_send_feature_report(dev_, command, 7), -1);
    EXPECT_EQ(zelsim::LineWord(ref), 0);
    EXPECT_EQ(hid_send_feature_report(dev_, command, 9), 9);
    EXPECT_EQ(zelsim::LineWord(ref), 1);
    ASSERT_EQ(zelsim::SentCommands(ref).size(), 1u);
    EXPECT_EQ(zelsim::SentCommands(ref)[0], std::vector<unsigned char>(command, command + 8));

    unsigned char sub29[16] = {5, 29, 0x34, 0x12, 7, 0, 0, 0, 1, 2, 3, 4};
    unsigned char sub33[16] = {5, 33, 9, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(hid_send_feature_report(dev_, sub29, 16), 16);
    EXPECT_EQ(hid_send_feature_report(dev_, sub33, 16), 16);
    EXPECT_EQ(hid_send_feature_report(dev_, sub33, 15), -1);

    // Reports the controller only delivers cannot be sent to it.
    unsigned char info[64] = {2};
    EXPECT_EQ(hid_send_feature_report(dev_, info, 64), -1);
    EXPECT_STRNE(hid_error(dev_), L"Success");
    EXPECT_EQ(zelsim::SentCommands(ref).size(), 1u);
}

} // namespace

// Byte layouts of the readable reports and how the simulated hidapi hands
// them over for different buffer lengths.
#include "sim_test_util.h"

using namespace simtest;
using zelsim::ControllerSpec;

namespace {

// Fixes the byte offsets at which the simulator's reports carry their fields. Each case plugs
// controllers with known contents, reads them through GetReport and picks values out of the buffer
// with U16 and U32, which take the low byte first. GetReport fills the buffer with 0xEE before the
// call, so bytes that the call left alone can be recognised. The class adds nothing to the base
// fixture, which closes what the cases open.
class ReportsTest : public SimulatorTest {};

TEST_F(ReportsTest, InfoReportCarriesVersionConfigurationAndRegisters)
{
    ControllerSpec spec;
    spec.version = 3999999;
    // Its three low bytes all differ, so a wrong byte order shows in the checks at the end.
    spec.hwConfig = 0x1234F4;
    spec.userConfig = 0x80000107;
    for (int k = 0; k < 8; ++k)
        spec.reaction[k] = 0xA0000000u + k * 0x01010101u;
    hid_device *dev = Open(zelsim::PlugController(spec));
    ASSERT_NE(dev, nullptr);

    Reply info = GetReport(dev, 2, 64);
    ASSERT_EQ(info.result, 64);
    EXPECT_EQ(info.bytes[0], 2);
    EXPECT_EQ(U32(info.bytes, 4), 3999999u);
    EXPECT_EQ(U32(info.bytes, 16), 0x1234F4u);
    EXPECT_EQ(U32(info.bytes, 20), 0x80000107u);
    // The registers take bytes 32 to 63: register 7 starts at 32 + 28 = 60 and ends with the
    // report.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(U32(info.bytes, 32 + 4 * k), 0xA0000000u + k * 0x01010101u) << "register " << k;
    // Little-endian, byte by byte.
    EXPECT_EQ(info.bytes[16], 0xF4);
    EXPECT_EQ(info.bytes[17], 0x34);
    EXPECT_EQ(info.bytes[18], 0x12);
}

TEST_F(ReportsTest, StateAndValuesReportsCarryCountersAndLineWord)
{
    ControllerSpec spec;
    spec.hwConfig = 0x44; // inputs in both slots
    zelsim::DeviceRef ref = zelsim::PlugController(spec);
    hid_device *dev = Open(ref);
    ASSERT_NE(dev, nullptr);
    // Gives each position a value of its own, 0x0101 to 0x0808, so that swapped positions would
    // show.
    for (int k = 0; k < 8; ++k)
        zelsim::SetCounter(ref, k, static_cast<uint16_t>(0x0101 * (k + 1)));
    // The largest 16-bit value must come through unchanged.
    zelsim::SetCounter(ref, 7, 0xFFFF);
    zelsim::SetInput(ref, 2, true); // counter 2 becomes 0x0304
    zelsim::SetInput(ref, 5, true); // counter 5 becomes 0x0607

    Reply state = GetReport(dev, 3, 64);
    ASSERT_EQ(state.result, 64);
    EXPECT_EQ(state.bytes[0], 3);
    EXPECT_EQ(U16(state.bytes, 4 + 2 * 0), 0x0101);
    EXPECT_EQ(U16(state.bytes, 4 + 2 * 2), 0x0304);
    EXPECT_EQ(U16(state.bytes, 4 + 2 * 5), 0x0607);
    EXPECT_EQ(U16(state.bytes, 4 + 2 * 7), 0xFFFF);
    // Inputs sit in the high byte of the line word, so positions 2 and 5 are bits 10 and 13,
    // together 0x2400.
    EXPECT_EQ(U16(state.bytes, 20), (1 << (8 + 2)) | (1 << (8 + 5)));

    // Holds the same counters packed behind the id byte: 1 + 8 * 2 = 17 bytes, so they start at
    // offset 1 and not 4.
    Reply values = GetReport(dev, 6, 17);
    ASSERT_EQ(values.result, 17);
    EXPECT_EQ(values.bytes[0], 6);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(U16(values.bytes, 1 + 2 * k), U16(state.bytes, 4 + 2 * k)) << "position " << k;
}

// The rom bytes count up from `first`, so a shifted or swapped rom does not match.
zelsim::Sensor MakeSensor(unsigned char first, int16_t raw)
{
    zelsim::Sensor sensor;
    for (int i = 0; i < 8; ++i)
        sensor.rom[i] = static_cast<unsigned char>(first + i);
    sensor.raw = raw;
    return sensor;
}

TEST_F(ReportsTest, ExtraStateLayoutsPlaceSensorsWhereTheLayoutSays)
{
    ControllerSpec spec;
    // 0xFF5E is -162 as a signed value; the two markers must arrive as they are, like any other
    // reading.
    const int16_t temps[6] = {
        0x0191, static_cast<int16_t>(0xFF5E), zelsim::kCrcError, zelsim::kNoTemperature, 5, 6};
    for (int k = 0; k < 6; ++k)
        spec.sensors.push_back(MakeSensor(static_cast<unsigned char>(0x10 * (k + 1)), temps[k]));
    spec.sensors[4].rom[0] = 0; // an empty place stays empty
    zelsim::DeviceRef ref = zelsim::PlugController(spec);
    hid_device *dev = Open(ref);
    ASSERT_NE(dev, nullptr);

    struct Layout {
        int version, places, tempAt, romAt;
    };
    // Layout 0 has four temperatures at 24 to 31 and four roms at 32 to 63. Layout 1 has six
    // temperatures at 4 to 15 and six roms at 16 to 63. Both end exactly at byte 64.
    for (Layout layout : {Layout{0, 4, 24, 32}, Layout{1, 6, 4, 16}}) {
        SCOPED_TRACE(layout.version);
        zelsim::SetExtraLayout(ref, layout.version);
        Reply extra = GetReport(dev, 7, 64);
        ASSERT_EQ(extra.result, 64);
        EXPECT_EQ(extra.bytes[0], 7);
        EXPECT_EQ(extra.bytes[2], layout.version);
        for (int k = 0; k < layout.places; ++k) {
            EXPECT_EQ(static_cast<int16_t>(U16(extra.bytes, layout.tempAt + 2 * k)), temps[k]) << k;
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(extra.bytes[layout.romAt + 8 * k + i], spec.sensors[k].rom[i])
                    << k << ":" << i;
        }
    }

    // For layouts other than 0 and 1 just the length and the version byte are checked, not the
    // contents.
    for (int version : {2, 3, 255}) {
        zelsim::SetExtraLayout(ref, version);
        Reply extra = GetReport(dev, 7, 64);
        ASSERT_EQ(extra.result, 64);
        EXPECT_EQ(extra.bytes[2], version);
    }
}

TEST_F(ReportsTest, SensorsSetInTheSimulatorAppearInTheReport)
{
    ControllerSpec spec;
    spec.extraLayout = 0;
    zelsim::DeviceRef ref = zelsim::PlugController(spec);
    hid_device *dev = Open(ref);
    ASSERT_NE(dev, nullptr);

    zelsim::SetSensor(ref, 3, MakeSensor(0x28, 0x0100));
    // Replaces the reading and leaves the rom, as the check for 0x28 shows; -16 is 0xFFF0 in 16
    // bits.
    zelsim::SetTemperature(ref, 3, -16);
    Reply extra = GetReport(dev, 7, 64);
    EXPECT_EQ(extra.bytes[32], 0); // places 0-2 empty
    EXPECT_EQ(extra.bytes[32 + 8 * 3], 0x28);
    EXPECT_EQ(U16(extra.bytes, 24 + 2 * 3), 0xFFF0);
}

TEST_F(ReportsTest, BulkReportLengthFollowsTheFirmwareVersion)
{
    const struct {
        int32_t version;
        // The two middle rows sit on either side of the change: 4000000 still sends 128 bytes,
        // 4000001 sends 64.
        int size;
    } cases[] = {{3000000, 128}, {4000000, 128}, {4000001, 64}, {5000000, 64}};
    for (const auto &c : cases) {
        ControllerSpec spec;
        spec.version = c.version;
        hid_device *dev = Open(zelsim::PlugController(spec));
        ASSERT_NE(dev, nullptr);
        // The buffer has room for the longer form each time, so the result is the report's own
        // length and not a cut.
        Reply bulk = GetReport(dev, 1, 128);
        EXPECT_EQ(bulk.result, c.size) << c.version;
        EXPECT_EQ(bulk.bytes[0], 1);
    }
}

// A feature read delivers as much of the report as fits and says how much.
TEST_F(ReportsTest, ShortAndLongBuffersGetTheReportCutOrWhole)
{
    hid_device *dev = Open(zelsim::PlugController(ControllerSpec()));
    ASSERT_NE(dev, nullptr);

    // Ten bytes still include the version, which lies at bytes 4 to 7.
    Reply cut = GetReport(dev, 2, 10);
    EXPECT_EQ(cut.result, 10);
    EXPECT_EQ(U32(cut.bytes, 4), 4000001u);

    Reply roomy = GetReport(dev, 3, 100);
    EXPECT_EQ(roomy.result, 64);
    EXPECT_EQ(roomy.bytes[64], 0xEE); // nothing written past the report

    Reply values = GetReport(dev, 6, 64);
    EXPECT_EQ(values.result, 17);
    // One byte too short for the 17-byte report.
    Reply valuesShort = GetReport(dev, 6, 16);
    EXPECT_EQ(valuesShort.result, 16);
}

TEST_F(ReportsTest, UnknownReportsAndOtherDevicesFail)
{
    hid_device *ctl = Open(zelsim::PlugController(ControllerSpec()));
    hid_device *other =
        Open(zelsim::PlugOtherDevice(0x16C0, 0x05DF, L"Someone", L"ZEL0xx", L"1:1:1"));
    ASSERT_NE(ctl, nullptr);
    ASSERT_NE(other, nullptr);

    // 4 is the command report, which can be sent but not read back.
    for (int id : {0, 4, 5, 8, 200})
        EXPECT_EQ(GetReport(ctl, id, 64).result, -1) << id;
    EXPECT_STRNE(hid_error(ctl), L"Success");
    EXPECT_EQ(GetReport(other, 2, 64).result, -1);
    EXPECT_EQ(SendCommand(other, 28, 0, 1), -1);

    // Holds a valid report id, so the zero length and the null handle are what make those calls
    // fail.
    unsigned char none[1] = {2};
    EXPECT_EQ(hid_get_feature_report(ctl, none, 0), -1);
    EXPECT_EQ(hid_get_feature_report(ctl, nullptr, 64), -1);
    EXPECT_EQ(hid_get_feature_report(nullptr, none, 1), -1);
}

} // namespace

// PollValues from the reports agree with what Poll tells the panel: the same
// line states (both firmware mappings), the counters, and the sensors of each
// extra-state layout.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "model_test_support.h"
#include "poll_values_fill.h"
#include "zel.h"
#include "zel_devlist.h"

namespace {

zel_handle *SecondHandle(int id)
{
    zel_found_device *found = zel_find_devices(id);
    zel_handle *handle = found ? found->handle : nullptr;
    if (found)
        found->handle = nullptr;
    zel_free_found_devices(found);
    return handle;
}

struct LineCase {
    const char *name;
    int32_t version;
    uint32_t hwConfig;
};

class PollValuesFill : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { zelsim::Reset(); }
    void TearDown() override
    {
        device.reset();
        zelsim::Reset();
    }
    ZelDevList devices;
    RecordingCollection views{&devices};
    std::unique_ptr<ZelDevice> device;
};

} // namespace

TEST_P(PollValuesFill, LinesAndCountersMatchWhatThePanelIsTold)
{
    const LineCase &c = GetParam();
    const int id = FreshId();
    const zelsim::DeviceRef ref = zelsim::PlugController(Spec(id, c.version, c.hwConfig));
    device.reset(OpenDevice(id));
    ASSERT_TRUE(device);
    auto *view = static_cast<RecordingView *>(views.GetCtrlset(id));
    Attach(device.get(), view);
    zel_handle *bare = SecondHandle(id);
    ASSERT_NE(bare, nullptr);

    // Switch on every other line the controller has and every input once.
    for (int line = 0; line < ZEL_LINE_COUNT; line += 2)
        device->SetOutput(line, true);
    for (int k = 0; k < 8; k += 3)
        zelsim::SetInput(ref, k, true);

    device->Poll();
    uint16_t shown = 0, inputs = 0;
    uint8_t counted = 0;
    int countedValues[8] = {0};
    for (const std::string &call : view->TakeLines()) {
        std::istringstream in(call);
        std::string kind;
        int index, value;
        in >> kind >> index >> value;
        if (kind == "out" && value)
            shown |= static_cast<uint16_t>(1 << index);
        if (kind == "in") {
            inputs |= static_cast<uint16_t>(1 << (4 + index));
            if (value)
                shown |= static_cast<uint16_t>(1 << (4 + index));
        }
        if (kind == "cnt") {
            counted |= static_cast<uint8_t>(1 << index);
            countedValues[index] = value;
        }
    }

    unsigned char report[ZEL_REPORT_LEN];
    ASSERT_EQ(zel_read_state(bare, report), 0);
    unsigned char info[ZEL_REPORT_LEN];
    ASSERT_EQ(zel_read_info(bare, info), 0);
    PollValues values;
    FillLinesFromState(report, LayoutOf(zel_get_u32(info + ZEL_INFO_HW_CONFIG), zel_version(bare)),
                       values);
    EXPECT_TRUE(values.connected);
    EXPECT_EQ(values.lineStates, shown) << std::hex << zelsim::LineWord(ref);
    // Inputs the panel heard of are inputs here too (the first poll tells of
    // every line and counter, off and zero ones too).
    EXPECT_EQ(values.inputLines & inputs, inputs);
    for (int k = 0; k < 8; ++k) {
        if (counted & (1 << k)) {
            EXPECT_TRUE(values.counterMask & (1 << k)) << k;
            EXPECT_EQ(values.counters[k], countedValues[k]) << k;
        }
    }
    zel_close(bare);
}

INSTANTIATE_TEST_SUITE_P(EachMapping, PollValuesFill,
                         ::testing::Values(LineCase{"OldFirmwareInputOutput", 3999999, 0xF4},
                                           LineCase{"OldFirmwareOutputInput", 3999999, 0x4F},
                                           LineCase{"NewFirmwareInputOutput", 4000000, 0xF4},
                                           LineCase{"NewFirmwareOutputInput", 4000001, 0x4F},
                                           LineCase{"NewFirmwareTwoOutputs", 4000001, 0xFF},
                                           LineCase{"NoModules", 4000001, 0x00}),
                         [](const ::testing::TestParamInfo<LineCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PollValuesFillSensors, EachLayoutOfTheExtraState)
{
    unsigned char report[ZEL_REPORT_LEN] = {};
    PollValues values;

    report[ZEL_EXTRA_LAYOUT] = 1;
    report[ZEL_EXTRA1_TEMPS + 2] = 0x5E; // sensor 1: 0xFF5E, low byte first
    report[ZEL_EXTRA1_TEMPS + 3] = 0xFF;
    report[ZEL_EXTRA1_ROMS + 8] = 0x28;
    report[ZEL_EXTRA1_ROMS + 15] = 0x9E;
    FillSensorsFromExtra(report, values);
    EXPECT_TRUE(values.sensorsRead);
    EXPECT_EQ(values.sensorCount, 6);
    EXPECT_EQ(values.sensors[1].raw, -162);
    EXPECT_EQ(values.sensors[1].rom[0], 0x28);
    EXPECT_EQ(values.sensors[1].rom[7], 0x9E);
    EXPECT_EQ(values.sensors[0].rom[0], 0); // an empty place

    // The next poll's state report: its extra state is not read yet (or its
    // read fails), so the earlier sensors are not this poll's.
    unsigned char state[ZEL_REPORT_LEN] = {};
    FillLinesFromState(state, LayoutOf(0x04, 4000001), values);
    EXPECT_FALSE(values.sensorsRead);
    EXPECT_EQ(values.sensorCount, 0);

    report[ZEL_EXTRA_LAYOUT] = 0;
    FillSensorsFromExtra(report, values);
    EXPECT_EQ(values.sensorCount, 4);
    report[ZEL_EXTRA_LAYOUT] = 2;
    FillSensorsFromExtra(report, values);
    EXPECT_TRUE(values.sensorsRead);
    EXPECT_EQ(values.sensorCount, 0);
    report[ZEL_EXTRA_LAYOUT] = 7;
    FillSensorsFromExtra(report, values);
    EXPECT_FALSE(values.sensorsRead);
}

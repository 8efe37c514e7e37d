// Closing the main frame while the device list's workers are rescanning and
// polling: every thread ends and every handle is closed before the views go,
// and nothing crosses the bus afterwards. A binary of its own, since the
// frame does not come back.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <utility>

#include "main_window_support.h"
#include "threaded_program.h"
#include "wx_test_env.h"
#include "zel.h"
#include "zel_sim.h"

using namespace guitest;

namespace {

zelsim::DeviceRef pump, siren, spare;
ZelDevList *deviceList = nullptr;

wxApp *MakeProgram()
{
    LoadTestSettings();
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    int id = 0x51b0;
    for (zelsim::DeviceRef *ref : {&pump, &siren, &spare}) {
        zelsim::ControllerSpec spec;
        spec.deviceId = id++;
        spec.hwConfig = 0x460000F0;
        *ref = zelsim::PlugController(spec);
    }
    deviceList = new ZelDevList;
    return new ThreadedProgram(deviceList);
}
wxtest::AppFactory program(MakeProgram);

VevEzuveruGui &App()
{
    return *static_cast<VevEzuveruGui *>(wxTheApp);
}

int Reads(zelsim::DeviceRef dev, int reportId)
{
    int reads = 0;
    for (const zelsim::Transfer &t : zelsim::Transcript(dev))
        reads += t.op == zelsim::Op::GetFeature && t.reportId == reportId;
    return reads;
}

} // namespace

TEST(ThreadedWindow, ClosingTheFrameDuringARescanEndsEveryThreadFirst)
{
    ASSERT_TRUE(wxtest::PumpUntil([] { return !deviceList->IsRescanning(); }));
    wxtest::Pump(300); // polls are out too
    zelsim::SetLatencyForLength(64, 80000);
    for (zelsim::DeviceRef dev : {pump, siren, spare})
        zelsim::ClearTranscript(dev);
    Click(App().GetMainFrame()->FindWindow(wxID_REFRESH));
    ASSERT_TRUE(deviceList->IsRescanning());
    while (Reads(pump, ZEL_REPORT_INFO) < 1) // the rescan is on the bus
        wxMilliSleep(1);
    App().GetMainFrame()->Close(true);

    EXPECT_EQ(App().GetMainFrame(), nullptr);
    EXPECT_FALSE(deviceList->IsRescanning());
    EXPECT_FALSE(deviceList->IsPolling());
    for (zelsim::DeviceRef dev : {pump, siren, spare}) {
        EXPECT_EQ(zelsim::OpenCount(dev), 0);
        zelsim::ClearTranscript(dev);
    }
    wxtest::Pump(500);
    for (zelsim::DeviceRef dev : {pump, siren, spare})
        EXPECT_TRUE(zelsim::Transcript(dev).empty());
}

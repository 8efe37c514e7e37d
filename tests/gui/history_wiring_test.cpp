// The history on the program's own path, on a simulated controller polled by
// the real timer: the panel's "History" button opens the device's window on
// what the polls recorded (sensors by their names from the settings file or
// their ROM codes, the lines by theirs), live while open; the options dialog
// names a sensor into the settings file; a lost controller is a gap.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>
#include <string>
#include <vector>

#include "dev_options_dialog.h"
#include "device_settings.h"
#include "dialog_typing.h"
#include "history_recording.h"
#include "history_series.h"
#include "history_window.h"
#include "main_window_support.h"
#include "polling_timer.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "time_plot.h"
#include "vevezuveru_gui.h"
#include "wx_test_env.h"
#include "zel_devlist.h"
#include "zel_sim.h"

using namespace guitest;

namespace {

constexpr int kBoilerId = 0x1e61; // input module in slot 0, output module in slot 1
const char kFlowRom[] = "9e0316631b4aff28";
const char kReturnRom[] = "9e0716631b4aff28";

zelsim::DeviceRef boiler;
ZelDevList *deviceList = nullptr;

wxApp *MakeProgram()
{
    LoadTestSettings("[Device 1e61]\n\nSensor:9e0316631b4aff28 = Flow\nLine:4 = Door\n\n");
    zelsim::ControllerSpec spec;
    spec.deviceId = kBoilerId;
    spec.version = 3100000;
    spec.hwConfig = 0x460000F4;
    spec.extraLayout = 1;
    spec.sensors = {zelsim::MakeDemoSensor(0x03, 0x0191),
                    zelsim::MakeDemoSensor(0x07, static_cast<int16_t>(0xFF5E))};
    boiler = zelsim::PlugController(spec);
    deviceList = new ZelDevList;
    return new VevEzuveruGui(deviceList);
}
wxtest::AppFactory program(MakeProgram);

VevEzuveruGui &App()
{
    return *static_cast<VevEzuveruGui *>(wxTheApp);
}
SingleDevicePanel *Boiler()
{
    return PanelOf(App().GetDeviceListView(), kBoilerId);
}
const DeviceHistory *Recorded()
{
    return App().GetRecording().Store().Find(kBoilerId);
}

std::vector<std::string> Labels(HistoryWindow *w)
{
    std::vector<std::string> labels;
    for (const TimePlot::Series &s : w->GetPlot()->GetSeries())
        labels.push_back((s.binary ? "~" : s.hoverOnly ? "?" : "") + s.label.utf8_string());
    return labels;
}

const TimePlot::Series *SeriesNamed(HistoryWindow *w, const std::string &label)
{
    for (const TimePlot::Series &s : w->GetPlot()->GetSeries())
        if (s.label.utf8_string() == label)
            return &s;
    return nullptr;
}

wxButton *ButtonLabelled(wxWindow *top, const wxString &label)
{
    for (wxWindow *child : top->GetChildren()) {
        if (auto *b = dynamic_cast<wxButton *>(child); b && b->GetLabel() == label)
            return b;
        if (wxButton *inner = ButtonLabelled(child, label))
            return inner;
    }
    return nullptr;
}

class HistoryWiringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        timer = new PollingTimer(deviceList, 200);
        App().SetPollingTimer(timer);
        timer->Start(200, wxTIMER_CONTINUOUS);
    }
    static void TearDownTestSuite()
    {
        timer->Stop();
        App().SetPollingTimer(nullptr);
        delete timer;
        timer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(Boiler(), nullptr);
        // A few polls recorded before each case.
        ASSERT_TRUE(wxtest::PumpUntil([] {
            const DeviceHistory *h = Recorded();
            return h && h->SensorCount() == 2 && h->NewestMs() - h->OldestPollMs() >= 400;
        }));
    }
    void TearDown() override
    {
        if (HistoryWindow *w = HistoryWindow::FindOpen(kBoilerId))
            w->Destroy();
        if (DevOptionsDialog *d = DevOptionsDialog::FindOpen(kBoilerId))
            d->Destroy();
        wxtest::Pump(20);
    }

    static PollingTimer *timer;
};
PollingTimer *HistoryWiringTest::timer = nullptr;

} // namespace

TEST_F(HistoryWiringTest, HistoryButtonOpensTheDevicesWindowOnWhatThePollsRecorded)
{
    wxWindow *button = Boiler()->FindWindow(ID_HISTORY);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "History");
    // Beside "Tune device" and "Hide", in the panel's button row.
    EXPECT_GT(button->GetPosition().x, Boiler()->FindWindow(ID_TUNE_DEVICE)->GetPosition().x);
    EXPECT_LT(button->GetPosition().x, Boiler()->FindWindow(ID_HIDE)->GetPosition().x);
    EXPECT_EQ(button->GetPosition().y, Boiler()->FindWindow(ID_HIDE)->GetPosition().y);

    const size_t windowsBefore = wxTopLevelWindows.size();
    Click(button);
    HistoryWindow *w = HistoryWindow::FindOpen(kBoilerId);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsShown());
    EXPECT_EQ(w->GetTitle(), "History of [1e61] Device #1e61");
    const std::vector<std::string> expected = {
        "Flow", kReturnRom, "~Output #0", "~Output #1", "~Output #2", "~Output #3", "~Door",
        "~Input #1", "~Input #2", "~Input #3", "~Output #8", "~Output #9", "~Output #10",
        "~Output #11",
        // The input module's counters, listed on hover only.
        "?Door count", "?Input #1 count", "?Input #2 count", "?Input #3 count"};
    EXPECT_EQ(Labels(w), expected);
    ASSERT_FALSE(SeriesNamed(w, "Flow")->v.empty());
    EXPECT_DOUBLE_EQ(SeriesNamed(w, "Flow")->v.back(), 0x0191 / 16.0);
    EXPECT_DOUBLE_EQ(SeriesNamed(w, kReturnRom)->v.back(), -162 / 16.0);

    // Live while open: a temperature and an input change reach the plot.
    zelsim::SetTemperature(boiler, 0, 0x01a0);
    zelsim::SetInput(boiler, 0, true);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return SeriesNamed(w, "Flow")->v.back() == 26.0; }, 4000));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return SeriesNamed(w, "Door")->v.back() == 1.0; }, 4000));
    zelsim::SetInput(boiler, 0, false);
    zelsim::SetTemperature(boiler, 0, 0x0191);

    // A quick range sets the axis; a second click raises the same window.
    ASSERT_NE(ButtonLabelled(w, "Last 1 h"), nullptr);
    Click(ButtonLabelled(w, "Last 1 h"));
    EXPECT_DOUBLE_EQ(w->GetPlot()->GetEnd() - w->GetPlot()->GetStart(), 3600);
    Click(button);
    EXPECT_EQ(HistoryWindow::FindOpen(kBoilerId), w);
    EXPECT_EQ(wxTopLevelWindows.size(), windowsBefore + 1);

    // Closed, it is gone; the recording goes on.
    w->Close();
    wxtest::Pump(20);
    EXPECT_EQ(HistoryWindow::FindOpen(kBoilerId), nullptr);
    const int64_t newest = Recorded()->NewestMs();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Recorded()->NewestMs() > newest; }));
}

TEST_F(HistoryWiringTest, OptionsNamesEachReportedSensorIntoTheSettingsFile)
{
    Click(Boiler()->FindWindow(ID_OPTIONS));
    DevOptionsDialog *dialog = DevOptionsDialog::FindOpen(kBoilerId);
    ASSERT_NE(dialog, nullptr);
    std::vector<wxTextCtrl *> fields;
    std::vector<std::string> labels;
    for (wxWindow *child : dialog->GetChildren()) {
        if (child->GetName() == "sensorName")
            fields.push_back(static_cast<wxTextCtrl *>(child));
        if (auto *label = dynamic_cast<wxStaticText *>(child);
            label && label->GetLabel().StartsWith("Sensor "))
            labels.push_back(label->GetLabel().utf8_string());
    }
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(labels, (std::vector<std::string>{std::string("Sensor ") + kFlowRom,
                                                std::string("Sensor ") + kReturnRom}));
    EXPECT_EQ(fields[0]->GetValue(), "Flow");
    EXPECT_EQ(fields[1]->GetValue(), "");

    dlgtest::Retype(fields[1], "Return, cold");
    Click(dialog->FindWindow(wxID_OK));
    wxtest::Pump(20);
    EXPECT_EQ(DevOptionsDialog::FindOpen(kBoilerId), nullptr);
    const std::string section = DeviceSection(ReadFile(LoadTestSettings()), kBoilerId);
    EXPECT_NE(section.find(std::string("Sensor:") + kReturnRom + " = Return, cold\n"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find(std::string("Sensor:") + kFlowRom + " = Flow\n"), std::string::npos)
        << section;

    // The history window and its export name the sensor so.
    Click(Boiler()->FindWindow(ID_HISTORY));
    HistoryWindow *w = HistoryWindow::FindOpen(kBoilerId);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Labels(w)[1], "Return, cold");
    EXPECT_EQ(w->Names().sensors[1], "Return, cold");
    // Other cases expect the sensor unnamed (an empty name reads as none).
    device_settings_set_sensor_name(device_settings_get(kBoilerId), kReturnRom, "");
}

TEST_F(HistoryWiringTest, ALostControllerIsAGapAndGoesOnWhenFoundAgain)
{
    zelsim::Unplug(boiler);
    ASSERT_TRUE(wxtest::PumpUntil(
        [] { return TitleUtf8(Boiler()).find("{not connected}") != std::string::npos; }));
    const int64_t lostAt = Recorded()->NewestMs();
    zelsim::Replug(boiler);
    Click(App().GetMainFrame()->FindWindow(wxID_REFRESH));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return Recorded()->NewestMs() >= lostAt + 600; }));

    // The poll that found it gone holds no values, and the plot breaks
    // there instead of joining the readings on both sides.
    bool sawLost = false;
    Recorded()->ForEachPoll(lostAt, lostAt, [&](const DeviceHistory::Poll &p) {
        sawLost = p.lineStates == DeviceHistory::kNoLines && p.Temp(0) == DeviceHistory::kGap;
    });
    EXPECT_TRUE(sawLost);
    HistorySeries series;
    ExtractHistory(*Recorded(), lostAt - 2000, Recorded()->NewestMs(), series);
    const std::vector<double> &flow = series.sensors[0].v;
    size_t gap = 0;
    while (gap < flow.size() && !std::isnan(flow[gap]))
        ++gap;
    ASSERT_LT(gap, flow.size());
    EXPECT_GT(gap, 0u);
    EXPECT_LT(gap + 1, flow.size());
    EXPECT_FALSE(std::isnan(flow.back()));
}

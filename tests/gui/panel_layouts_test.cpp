// The window's device panels on the shared table of module layouts
// (layout_cases.h): every controller of the table on the simulator, found by
// the device list and polled, each panel read back as the user sees it for
// every line word, and a click on every output button as the bytes the
// controller received.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include "layout_cases.h"
#include "main_window_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "wx_test_env.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_devlist.h"
#include "zel_sim.h"

using namespace guitest;
using namespace layouts;

namespace {

class PanelLayoutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestSettings();
        zelsim::Reset();
        for (int r = 0; r < kRowCount; ++r) {
            zelsim::ControllerSpec spec;
            spec.deviceId = RowId(r);
            spec.version = kRows[r].firmware;
            spec.hwConfig = kRows[r].hwConfig;
            devs.push_back(zelsim::PlugController(spec));
        }
        frame = new wxFrame(nullptr, wxID_ANY, "layouts", wxDefaultPosition, wxSize(600, 400));
        list = new ScrolledDeviceList(frame, wxID_ANY, &devices);
        devices.SetCtrlsetCollection(list);
        auto *sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        devices.Rescan(false);
        wxtest::Pump(20);
    }
    void TearDown() override
    {
        frame->Destroy();
        wxtest::Pump(20);
        zelsim::Reset();
    }

    // One poll of every controller, shown.
    void PollAll()
    {
        devices.Tick();
        wxtest::Pump(5);
    }

    wxToggleButton *Toggle(SingleDevicePanel *panel, int line)
    {
        return dynamic_cast<wxToggleButton *>(panel->FindWindow(ID_OUTPUT_FIRST + line));
    }
    wxGauge *Gauge(SingleDevicePanel *panel, int row)
    {
        wxGBSizerItem *item = LineGrid(panel)->FindItemAtPosition(wxGBPosition(row, 2));
        return item ? dynamic_cast<wxGauge *>(item->GetWindow()) : nullptr;
    }

    ZelDevList devices;
    std::vector<zelsim::DeviceRef> devs;
    wxFrame *frame = nullptr;
    ScrolledDeviceList *list = nullptr;
};

} // namespace

// A button for each output of the table, pressed when the line is on and
// marked "(?)" when the firmware does not tell; an input row for each input,
// its lamp full, empty, or half for a state not told; nothing for the lines
// of an empty or unknown slot.
TEST_F(PanelLayoutsTest, EachPanelShowsTheLinesOfTheLayoutTable)
{
    for (int w = 0; w < kWordCount; ++w) {
        SCOPED_TRACE(WordText(w));
        for (zelsim::DeviceRef dev : devs)
            zelsim::SetStrayLineBits(dev, kLineWords[w]);
        PollAll();
        for (int r = 0; r < kRowCount; ++r) {
            const Row &row = kRows[r];
            SCOPED_TRACE(row.name);
            SingleDevicePanel *panel = PanelOf(list, RowId(r));
            ASSERT_NE(panel, nullptr);
            for (int line = 0; line < 12; ++line) {
                SCOPED_TRACE("line " + std::to_string(line));
                wxToggleButton *button = Toggle(panel, line);
                ASSERT_EQ(button != nullptr, Kind(row, line) == 'o');
                if (!button)
                    continue;
                const char state = State(row, w, line);
                const wxString name = wxString::Format("Output #%d", line);
                EXPECT_EQ(button->GetLabelText(), state == '?' ? name + " (?)" : name);
                if (state != '?') {
                    EXPECT_EQ(button->GetValue(), state == '1');
                }
            }
            const std::vector<int> inputs = LinesOf(row, 'i');
            for (size_t i = 0; i < inputs.size(); ++i) {
                const int line = inputs[i], gridRow = static_cast<int>(i) + 1;
                SCOPED_TRACE("line " + std::to_string(line));
                EXPECT_EQ(Cell(panel, gridRow, 4), "Input #" + std::to_string(line - 4));
                wxGauge *gauge = Gauge(panel, gridRow);
                ASSERT_NE(gauge, nullptr);
                const char state = State(row, w, line);
                EXPECT_EQ(gauge->GetValue(), state == '1' ? 100 : state == '0' ? 0 : 50);
            }
            EXPECT_EQ(Cell(panel, static_cast<int>(inputs.size()) + 1, 4), "")
                << "an input row too many";
        }
    }
}

// Clicking every button of every panel sends exactly that line's command;
// lines that have no button have no command either.
TEST_F(PanelLayoutsTest, EveryOutputButtonSendsItsLinesCommand)
{
    PollAll();
    for (int r = 0; r < kRowCount; ++r) {
        const Row &row = kRows[r];
        SCOPED_TRACE(row.name);
        SingleDevicePanel *panel = PanelOf(list, RowId(r));
        ASSERT_NE(panel, nullptr);
        zelsim::ClearTranscript(devs[r]);
        std::vector<std::vector<unsigned char>> expected;
        for (int line : LinesOf(row, 'o')) {
            wxToggleButton *button = Toggle(panel, line);
            ASSERT_NE(button, nullptr) << "line " << line;
            button->SetValue(true);
            SendToggle(button, true);
            expected.push_back(OutputCommand(line, true));
        }
        EXPECT_EQ(zelsim::SentCommands(devs[r]), expected);
    }
    // The next poll shows what the controllers did: every told output on.
    PollAll();
    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(kRows[r].name);
        for (int line : LinesOf(kRows[r], 'o')) {
            EXPECT_TRUE(zelsim::OutputOn(devs[r], line)) << "line " << line;
            if (State(kRows[r], 0, line) != '?') {
                EXPECT_TRUE(Toggle(PanelOf(list, RowId(r)), line)->GetValue()) << "line " << line;
            }
        }
    }
}

// Another program puts an input module in place of slot 1's output module:
// at its next read of the modules the device rebuilds its panel with the new
// input rows and without the old buttons.
TEST_F(PanelLayoutsTest, APanelFollowsAModuleChangeMadeByAnotherProgram)
{
    int r = 0;
    while (kRows[r].hwConfig != 0x460000F4 || kRows[r].firmware != kOlderFirmware)
        ++r;
    PollAll();
    SingleDevicePanel *panel = PanelOf(list, RowId(r));
    ASSERT_NE(Toggle(panel, 8), nullptr);

    zel_found_device *found = zel_find_devices(RowId(r));
    ASSERT_TRUE(found && found->handle);
    ASSERT_EQ(zel_set_hw_config(found->handle, 0x46000044), 0);
    zel_free_found_devices(found);
    for (int poll = 0; poll <= ZelDevice::INFO_EVERY_POLLS; ++poll)
        PollAll();

    panel = PanelOf(list, RowId(r));
    for (int line = 8; line < 12; ++line)
        EXPECT_EQ(Toggle(panel, line), nullptr) << "line " << line;
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(Cell(panel, k + 1, 4), "Input #" + std::to_string(k)) << "input " << k;
}

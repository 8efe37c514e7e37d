// The application object and its main frame on simulated
// controllers, polled by the real timer: the frame's layout, the first
// scan, "Add device", "Rescan", and the whole path from a click on an
// output button to the controller and back, through unplugging and
// re-plugging.
#include <gtest/gtest.h>
#include <algorithm>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_settings.h"
#include "main_window_support.h"
#include "zel.h"
#include "polling_timer.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "vevezuveru_gui.h"
#include "wx_test_env.h"
#include "zel_devlist.h"
#include "zel_sim.h"

using namespace guitest;

namespace {

constexpr int kBoilerId = 0x1e61; // input module in slot 0, output module in slot 1
constexpr int kGarageId = 0x0a2f; // no modules, old firmware
constexpr int kHiddenId = 0x2b07; // set to "Never" in the settings file

zelsim::DeviceRef boiler, garage, hidden;
ZelDevList *deviceList = nullptr;

// Everything start-up does before the toolkit runs: settings, simulator, device
// list, application object. The timer follows once the toolkit is up.
wxApp *MakeProgram()
{
    // The load stops at line 5; what comes before it is used.
    LoadTestSettings("[Device 2b07]\n\nShow = Never\n\nthis line is no setting\n");

    zelsim::ControllerSpec spec;
    spec.deviceId = kBoilerId;
    // Firmware from before 4000000 keeps input and output module bits apart.
    spec.version = 3100000;
    spec.hwConfig = 0x460000F4;
    spec.sensors = {zelsim::MakeDemoSensor(0x03, 0x0191)};
    boiler = zelsim::PlugController(spec);

    zelsim::ControllerSpec old;
    old.deviceId = kGarageId;
    old.version = 3000123;
    old.hwConfig = 0x46000000;
    garage = zelsim::PlugController(old);

    zelsim::ControllerSpec relays;
    relays.deviceId = kHiddenId;
    relays.hwConfig = 0x4600000F;
    hidden = zelsim::PlugController(relays);

    deviceList = new ZelDevList;
    return new VevEzuveruGui(deviceList);
}
wxtest::AppFactory program(MakeProgram);

VevEzuveruGui &App()
{
    return *static_cast<VevEzuveruGui *>(wxTheApp);
}
ScrolledDeviceList *List()
{
    return App().GetDeviceListView();
}

class MainFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // What the first scan made, before any test changes it.
        firstScanIds = PanelIds(List());
        ZelDeviceInterface *device = deviceList->FindDevice(kHiddenId);
        hiddenListedConnectedWithoutView = device && device->IsConnected() && !device->HasCtrlset();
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

    wxButton *FrameButton(int id)
    {
        return dynamic_cast<wxButton *>(App().GetMainFrame()->FindWindow(id));
    }
    wxToggleButton *Toggle(int deviceId, int line)
    {
        return dynamic_cast<wxToggleButton *>(
            PanelOf(List(), deviceId)->FindWindow(ID_OUTPUT_FIRST + line));
    }
    wxWindow *GridWindow(int deviceId, int row, int column)
    {
        wxGBSizerItem *item =
            LineGrid(PanelOf(List(), deviceId))->FindItemAtPosition(wxGBPosition(row, column));
        return item ? item->GetWindow() : nullptr;
    }

    // Everything the event log holds.
    static std::string LogText()
    {
        wxFrame *frame = App().GetEventLog()->GetFrame();
        for (wxWindow *child : frame->GetChildren())
            if (auto *text = dynamic_cast<wxTextCtrl *>(child))
                return text->GetValue().utf8_string();
        return "";
    }
    static std::string StatusLine() { return App().GetStatusLine()->GetLabel().utf8_string(); }

    // A user's rescan shows the controller the settings file hides; the
    // tests share one window, so one that rescans hides it again.
    void HideTheHiddenControllerAgain()
    {
        if (SingleDevicePanel *shown = PanelOf(List(), kHiddenId))
            Click(shown->FindWindow(ID_HIDE));
        wxtest::Pump(50);
        ASSERT_EQ(PanelOf(List(), kHiddenId), nullptr);
    }

    static PollingTimer *timer;
    static std::vector<int> firstScanIds;
    static bool hiddenListedConnectedWithoutView;
};
PollingTimer *MainFrameTest::timer = nullptr;
std::vector<int> MainFrameTest::firstScanIds;
bool MainFrameTest::hiddenListedConnectedWithoutView = false;

} // namespace

TEST_F(MainFrameTest, FrameHoldsTheListAboveFourRightAlignedButtons)
{
    wxFrame *frame = App().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "ZEL Monitor");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetSize(), wxSize(600, 300));

    const std::pair<int, const char *> buttons[] = {{wxID_ADD, "Add device"},
                                                    {wxID_REFRESH, "Rescan"},
                                                    {wxID_ABOUT, "About"},
                                                    {wxID_EXIT, "Quit"}};
    int x = -1;
    for (const auto &[id, label] : buttons) {
        wxButton *button = FrameButton(id);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_EQ(button->GetLabel(), label);
        EXPECT_GT(button->GetPosition().x, x) << label; // side by side, in this order
        x = button->GetPosition().x;
    }
    wxButton *quit = FrameButton(wxID_EXIT);
    const wxSize client = frame->GetClientSize();
    EXPECT_EQ(quit->GetRect().GetRight() + 1, client.x);
    EXPECT_EQ(quit->GetRect().GetBottom() + 1, client.y);
    // Right below the notice bar, shown here for the settings file that did
    // not load completely.
    wxInfoBar *bar = App().GetNoticeBar();
    ASSERT_TRUE(bar->IsShown());
    EXPECT_EQ(bar->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(List()->GetPosition(), wxPoint(0, bar->GetSize().y));
    EXPECT_EQ(List()->GetSize().x, client.x);
    EXPECT_EQ(List()->GetRect().GetBottom() + 1 + 5, quit->GetPosition().y);
}

// The settings file stopped loading at line 5: told once, in the bar above
// the panels and in the log, without a modal box.
TEST_F(MainFrameTest, SettingsFileThatDidNotLoadIsToldWithoutStoppingStartUp)
{
    wxInfoBar *bar = App().GetNoticeBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->IsShown());
    const std::string text = LogText();
    EXPECT_NE(text.find("The settings file " + LoadTestSettings() +
                        ", line 5 did not load completely: invalid dictionary line syntax."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("kept as a .bak copy"), std::string::npos) << text;
}

TEST_F(MainFrameTest, FirstScanShowsTheFoundControllersButNotTheHiddenOne)
{
    std::vector<int> ids = firstScanIds;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{kGarageId, kBoilerId}));
    EXPECT_EQ(Title(PanelOf(List(), kBoilerId)), L"[1e61] Device #1e61");
    // The hidden controller is listed and connected, without a view.
    EXPECT_TRUE(hiddenListedConnectedWithoutView);
}

TEST_F(MainFrameTest, PollsShowSensorsInputsAndCounters)
{
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !StatusText(panel).empty(); }));
    EXPECT_EQ(StatusText(panel), "1w: 9e0316631b4aff28    temp: (0x0191) +25.0625 C\n");

    zelsim::SetInput(boiler, 1, true);
    auto *gauge = dynamic_cast<wxGauge *>(GridWindow(kBoilerId, 2, 2));
    auto *name = dynamic_cast<wxStaticText *>(GridWindow(kBoilerId, 2, 4));
    ASSERT_TRUE(gauge && name);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return gauge->GetValue() == 100; }));
    EXPECT_EQ(name->GetForegroundColour(), *wxRED);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Cell(panel, 2, 3) == "[1]"; }));

    zelsim::SetInput(boiler, 1, false);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return gauge->GetValue() == 0; }));
    EXPECT_EQ(name->GetForegroundColour(), *wxBLACK);

    zelsim::SetTemperature(boiler, 0, static_cast<int16_t>(0xFF5E));
    EXPECT_TRUE(wxtest::PumpUntil([&] {
        return StatusText(panel) == "1w: 9e0316631b4aff28    temp: (0xff5e) -10.1250 C\n";
    }));
}

TEST_F(MainFrameTest, OutputClickReachesTheControllerAndThePollConfirmsIt)
{
    wxToggleButton *button = Toggle(kBoilerId, 8); // first line of the output module
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->GetValue());
    zelsim::ClearTranscript(boiler);

    SendToggle(button, true);
    std::vector<std::vector<unsigned char>> sent = zelsim::SentCommands(boiler);
    ASSERT_EQ(sent.size(), 1u);
    // Command 28, action "on" for line 8: 0x0201.
    EXPECT_EQ(sent[0], (std::vector<unsigned char>{4, 28, 0, 0, 0x01, 0x02, 0, 0}));
    EXPECT_TRUE(zelsim::OutputOn(boiler, 8));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return button->GetValue(); })); // the poll's word

    button->SetValue(false);
    SendToggle(button, false);
    EXPECT_FALSE(zelsim::OutputOn(boiler, 8));
    wxtest::Pump(500);
    EXPECT_FALSE(button->GetValue());
}

TEST_F(MainFrameTest, UnpluggedControllerShowsNotConnectedUntilTheAutomaticRescanFindsItAgain)
{
    SingleDevicePanel *panel = PanelOf(List(), kGarageId);
    zelsim::Unplug(garage);
    ASSERT_TRUE(
        wxtest::PumpUntil([&] { return Title(panel) == L"[0a2f] Device #0a2f {not connected}"; }));
    zelsim::Replug(garage);
    // At most 20 ticks with a lost device, then a rescan links the same panel.
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[0a2f] Device #0a2f"; }, 10000));
    EXPECT_EQ(PanelOf(List(), kGarageId), panel);
}

// A switch or ">0<" that fails says so where the user clicked, and the
// button shows what the controller reports, not the click.
TEST_F(MainFrameTest, FailedPanelActionsAreReportedAndTheButtonShowsTheController)
{
    wxToggleButton *button = Toggle(kBoilerId, 9);
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->GetValue());
    zelsim::InjectFault(
        boiler, {zelsim::Op::SendFeature, ZEL_REPORT_COMMAND, zelsim::FaultKind::Fail, 0, 1});
    zelsim::InjectFault(boiler,
                        {zelsim::Op::GetFeature, ZEL_REPORT_VALUES, zelsim::FaultKind::Fail, 0, 1});
    wxtest::ModalAnswers answers;
    button->SetValue(true); // the click's own look
    SendToggle(button, true);
    EXPECT_FALSE(button->GetValue());
    EXPECT_FALSE(zelsim::OutputOn(boiler, 9));
    Click(PanelOf(List(), kBoilerId)->FindWindow(ID_COUNTERS));
    ASSERT_EQ(answers.Seen().size(), 2u);
    EXPECT_EQ(answers.Seen()[0].message,
              "Controller 1e61: switching output 9 on failed.\n\nReason: error sending info to "
              "device (wrong count): simulated transfer failure");
    EXPECT_EQ(answers.Seen()[1].message, "Controller 1e61: reading the counters (\">0<\") failed."
                                         "\n\nReason: simulated transfer failure");
    wxtest::Pump(500);
    EXPECT_FALSE(button->GetValue());
    EXPECT_EQ(Title(PanelOf(List(), kBoilerId)), L"[1e61] Device #1e61");
}

// Lost and found again: told in the status line and the log, never in a
// modal box; the reconnected panel shows every line as the controller has
// it, so a button left pressed from before comes back up.
TEST_F(MainFrameTest, ReconnectedControllerShowsEveryLineAndEventsReachTheLog)
{
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    wxToggleButton *on = Toggle(kBoilerId, 8);
    wxToggleButton *off = Toggle(kBoilerId, 10);
    SendToggle(on, true);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return on->GetValue(); }));

    zelsim::Unplug(boiler);
    ASSERT_TRUE(
        wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Device #1e61 {not connected}"; }));
    EXPECT_EQ(StatusLine(), "Controller [1e61] lost: device disconnected");
    off->SetValue(true); // a look left over from before
    zelsim::Replug(boiler);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Device #1e61"; }, 10000));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !off->GetValue(); }));
    EXPECT_TRUE(on->GetValue());
    EXPECT_EQ(StatusLine(), "Controller [1e61] found again");
    const std::string log = LogText();
    const size_t lost = log.find("Controller [1e61] lost: device disconnected");
    const size_t rescan = log.find("Automatic rescan for lost controllers", lost);
    const size_t found = log.find("Controller [1e61] found again", rescan);
    EXPECT_NE(lost, std::string::npos) << log;
    EXPECT_NE(rescan, std::string::npos) << log;
    EXPECT_NE(found, std::string::npos) << log;

    // "Log" opens the log window.
    wxButton *logButton = nullptr;
    for (wxWindow *child : App().GetMainFrame()->GetChildren())
        if (auto *b = dynamic_cast<wxButton *>(child); b && b->GetLabel() == "Log")
            logButton = b;
    ASSERT_NE(logButton, nullptr);
    Click(logButton);
    EXPECT_TRUE(App().GetEventLog()->GetFrame()->IsShown());
    App().GetEventLog()->GetFrame()->Hide();
    SendToggle(on, false); // as the other tests expect it
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !on->GetValue(); }));
}

namespace {
struct AddCase {
    const char *entry; // null: Cancel
    enum { ADDED, INVALID, NOTHING } outcome;
    int id;
};
} // namespace

TEST_F(MainFrameTest, AddDeviceReadsTheEntryAsHexadecimal)
{
    const AddCase cases[] = {
        {"7775", AddCase::ADDED, 0x7775},
        {"0x7776", AddCase::ADDED, 0x7776},
        {"   7777", AddCase::ADDED, 0x7777},
        {"\t0X7a7B", AddCase::ADDED, 0x7a7b},
        {"-2", AddCase::ADDED, -2},
        {"80001234", AddCase::ADDED, static_cast<int>(0x80001234u)}, // shown as typed
        {"FFFFFFFF", AddCase::ADDED, -1},
        {"7779 ", AddCase::INVALID, 0},
        {"77g9", AddCase::INVALID, 0},
        {"0x", AddCase::INVALID, 0},
        {"100000000", AddCase::INVALID, 0}, // more than a device id holds
        {"", AddCase::NOTHING, 0},
        {nullptr, AddCase::NOTHING, 0},
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.entry ? std::string("entry '") + c.entry + "'" : std::string("Cancel"));
        const std::vector<int> before = PanelIds(List());
        wxtest::ModalAnswers answers;
        if (c.entry)
            answers.Text(c.entry);
        else
            answers.Cancel();
        Click(FrameButton(wxID_ADD));

        ASSERT_GE(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].className, "wxTextEntryDialog");
        EXPECT_EQ(answers.Seen()[0].title, "Adding device...");
        std::vector<int> after = PanelIds(List());
        switch (c.outcome) {
        case AddCase::ADDED: {
            EXPECT_EQ(answers.Seen().size(), 1u);
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(after.back(), c.id);
            EXPECT_EQ(device_settings_show_policy(device_settings_get(c.id)), SHOW_ALWAYS);
            std::wstring title = Title(PanelOf(List(), c.id));
            EXPECT_NE(title.find(L" {not connected}"), std::wstring::npos);
            break;
        }
        case AddCase::INVALID:
            ASSERT_EQ(answers.Seen().size(), 2u);
            EXPECT_EQ(answers.Seen()[1].message, "Invalid id");
            EXPECT_EQ(answers.Seen()[1].title, "Error");
            EXPECT_EQ(answers.Seen()[1].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
            EXPECT_EQ(after, before);
            break;
        case AddCase::NOTHING:
            EXPECT_EQ(answers.Seen().size(), 1u);
            EXPECT_EQ(after, before);
            break;
        }
    }
    EXPECT_EQ(Title(PanelOf(List(), 0x7775)), L"[7775] Device #7775 {not connected}");
    EXPECT_EQ(Title(PanelOf(List(), -2)), L"[fffffffe] Device #fffffffe {not connected}");
    EXPECT_EQ(Title(PanelOf(List(), static_cast<int>(0x80001234u))),
              L"[80001234] Device #80001234 {not connected}");
    // "Add device" saves the policy at once, so the panels come back at the next start.
    const std::string file = ReadFile(LoadTestSettings());
    for (const char *key : {"7775", "7776", "7777", "7a7b", "fffffffe", "80001234", "ffffffff"})
        EXPECT_NE(DeviceSection(file, static_cast<int>(std::stoul(key, nullptr, 16)))
                      .find("Show = Always"),
                  std::string::npos)
            << key;
}

TEST_F(MainFrameTest, AddDeviceForAShownIdKeepsItsPanel)
{
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    const std::vector<int> before = PanelIds(List());
    wxtest::ModalAnswers answers;
    answers.Text("1E61");
    Click(FrameButton(wxID_ADD));
    EXPECT_EQ(PanelIds(List()), before);
    EXPECT_EQ(PanelOf(List(), kBoilerId), panel);
    EXPECT_EQ(Title(panel), L"[1e61] Device #1e61");
    EXPECT_EQ(device_settings_show_policy(device_settings_get(kBoilerId)), SHOW_ALWAYS);
}

TEST_F(MainFrameTest, RescanButtonShowsANeverDeviceAgainAndSavesDefault)
{
    ASSERT_EQ(PanelOf(List(), kHiddenId), nullptr);
    SingleDevicePanel *boilerPanel = PanelOf(List(), kBoilerId);
    Click(FrameButton(wxID_REFRESH));
    SingleDevicePanel *panel = PanelOf(List(), kHiddenId);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(PanelIds(List()).back(), kHiddenId);
    EXPECT_EQ(Title(panel), L"[2b07] Device #2b07");
    EXPECT_EQ(Cell(panel, 8, 0), "toggle:7"); // its output module, seen on the controller
    EXPECT_EQ(device_settings_show_policy(device_settings_get(kHiddenId)), SHOW_DEFAULT);
    EXPECT_NE(DeviceSection(ReadFile(LoadTestSettings()), kHiddenId).find("Show = Default"),
              std::string::npos);
    EXPECT_EQ(PanelOf(List(), kBoilerId), boilerPanel);
}

TEST_F(MainFrameTest, HiddenControllerStaysHiddenAcrossAutomaticRescans)
{
    // A user's rescan shows it, whether or not it is hidden now.
    Click(FrameButton(wxID_REFRESH));
    SingleDevicePanel *panel = PanelOf(List(), kHiddenId);
    ASSERT_NE(panel, nullptr);
    Click(panel->FindWindow(ID_HIDE));
    EXPECT_EQ(device_settings_show_policy(device_settings_get(kHiddenId)), SHOW_NEVER);
    deviceList->Rescan(false);
    wxtest::Pump();
    EXPECT_EQ(PanelOf(List(), kHiddenId), nullptr);
}

TEST_F(MainFrameTest, PanelButtonsOpenTheDeviceDialogs)
{
    auto topLevels = [] { return wxTopLevelWindows.size(); };
    const size_t before = topLevels();
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    Click(panel->FindWindow(ID_OPTIONS));
    EXPECT_EQ(topLevels(), before + 1);
    Click(panel->FindWindow(ID_OPTIONS)); // the open one comes to the front
    EXPECT_EQ(topLevels(), before + 1);
    Click(panel->FindWindow(ID_TUNE_DEVICE));
    Click(panel->FindWindow(ID_TUNE_DEVICE));
    EXPECT_EQ(topLevels(), before + 3);
    wxWindow *log = App().GetEventLog()->GetFrame();
    for (wxWindow *window :
         std::vector<wxWindow *>(wxTopLevelWindows.begin(), wxTopLevelWindows.end())) {
        if (window != App().GetMainFrame() && window != log)
            window->Destroy();
    }
    EXPECT_TRUE(wxtest::PumpUntil([&] { return topLevels() == before; }));

    wxtest::ModalAnswers answers;
    Click(FrameButton(wxID_ABOUT));
    EXPECT_EQ(answers.Seen().size(), 1u);
}

// A rescan that does not find a controller again marks its panel at once.
TEST_F(MainFrameTest, RescanMarksAPanelWhoseControllerWasNotFoundAgain)
{
    SingleDevicePanel *panel = PanelOf(List(), kGarageId);
    ASSERT_EQ(Title(panel), L"[0a2f] Device #0a2f");
    zelsim::Unplug(garage);
    deviceList->Rescan(false); // before any poll noticed
    EXPECT_EQ(Title(panel), L"[0a2f] Device #0a2f {not connected}");
    zelsim::Replug(garage);
    deviceList->Rescan(false);
    EXPECT_EQ(Title(panel), L"[0a2f] Device #0a2f");
}

// A settings file that cannot be written (here: a folder stands in its
// place) is reported with its path and the reason; nothing is lost.
TEST_F(MainFrameTest, SettingsSavesThatFailAreReportedWithPathAndReason)
{
    const std::string path = LoadTestSettings();
    const std::string kept = ReadFile(path);
    const std::string expected = "The settings file could not be written:\n" + path +
                                 "\n\nReason: couldn't open the file (Is a directory)\n\n"
                                 "The file was left as it was.";
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);

    device_settings_set_show_policy(device_settings_get(kGarageId), SHOW_NEVER);
    {
        wxtest::ModalAnswers answers;
        Click(FrameButton(wxID_REFRESH)); // shows the garage again: a save
        ASSERT_EQ(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].title, "Error");
        EXPECT_EQ(answers.Seen()[0].message, expected);
    }
    EXPECT_EQ(device_settings_show_policy(device_settings_get(kGarageId)), SHOW_DEFAULT);
    {
        wxtest::ModalAnswers answers;
        Click(PanelOf(List(), kGarageId)->FindWindow(ID_HIDE));
        ASSERT_EQ(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0].message, expected);
    }
    wxtest::Pump(50);

    ASSERT_EQ(rmdir(path.c_str()), 0);
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kept.c_str(), file);
    std::fclose(file);
    Click(FrameButton(wxID_REFRESH));
    EXPECT_NE(PanelOf(List(), kGarageId), nullptr);
    EXPECT_NE(DeviceSection(ReadFile(path), kGarageId).find("Show = Default"), std::string::npos);
    HideTheHiddenControllerAgain();
}

namespace {

// Writes the settings file as an editor does: a new file renamed over it.
void EditorSaves(const std::string &path, const std::string &text)
{
    const std::string edited = path + ".edit";
    FILE *file = std::fopen(edited.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(std::rename(edited.c_str(), path.c_str()), 0);
}

} // namespace

// An edit of the settings file while the window runs reaches the panel
// without a rescan; one that does not load is told once and changes
// nothing; the window's next save keeps the editor's section.
TEST_F(MainFrameTest, OutsideEditOfTheSettingsFileReachesThePanelWithoutARescan)
{
    const std::string path = LoadTestSettings();
    // Edits go on top of the file as the window writes it: the start-up file
    // stops loading at line 5, and so would any edit on top of that one.
    ASSERT_TRUE(settings_save()) << settings_error_text();
    const std::string before = ReadFile(path);
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    ASSERT_EQ(Title(panel), L"[1e61] Device #1e61");

    EditorSaves(path,
                before + "\n; added by hand\n[Device 0x1E61]\nName = Boiler room\nLine:4 = door\n");
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Boiler room"; }, 3000))
        << TitleUtf8(panel);
    EXPECT_EQ(PanelOf(List(), kBoilerId), panel);
    EXPECT_NE(Snapshot(panel).find("door"), std::string::npos) << Snapshot(panel);

    EditorSaves(path, before + "\n[Device 1e61]\nName = Broken\nno setting here\n");
    const std::string told = "was changed but does not load: invalid dictionary line syntax";
    EXPECT_TRUE(wxtest::PumpUntil([&] { return LogText().find(told) != std::string::npos; }, 3000))
        << LogText();
    wxtest::Pump(300);
    EXPECT_EQ(Title(panel), L"[1e61] Boiler room");
    const std::string log = LogText();
    EXPECT_EQ(log.find(told), log.rfind(told)) << "told more than once";

    // A save of the window (a hidden controller) keeps the hand-made section.
    EditorSaves(path, before + "\n; added by hand\n[Device 0x1E61]\nName = Boiler room\n");
    EXPECT_TRUE(
        wxtest::PumpUntil([&] { return Snapshot(panel).find("door") == std::string::npos; }, 3000));
    device_settings_set_show_policy(device_settings_get(kHiddenId), SHOW_NEVER);
    ASSERT_TRUE(settings_save()) << settings_error_text();
    EXPECT_NE(ReadFile(path).find("; added by hand\n[Device 0x1E61]\n\nName = Boiler room\n"),
              std::string::npos)
        << ReadFile(path);

    // Back to the names the other tests expect.
    EditorSaves(path, before);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Device #1e61"; }, 3000))
        << TitleUtf8(panel);
}

// An editor that rewrites the file in place, slowly: the window never takes
// the half-written text (the section at its end would go), a save made
// meanwhile waits for the editor and keeps both, and the finished file
// reaches the panel.
TEST_F(MainFrameTest, AFileWrittenInPlaceSlowlyIsTakenOnlyWhenWhole)
{
    const std::string path = LoadTestSettings();
    ASSERT_TRUE(settings_save()) << settings_error_text();
    const std::string original = ReadFile(path);
    device_settings_set_name(device_settings_get(0x7777), "Last one");
    ASSERT_TRUE(settings_save()) << settings_error_text();
    const std::string before = ReadFile(path);
    SingleDevicePanel *panel = PanelOf(List(), kBoilerId);
    ASSERT_EQ(Title(panel), L"[1e61] Device #1e61");

    const std::string after = before + "\n[Device 1e61]\nName = Slow boiler\n";
    std::atomic<bool> halfWay{false};
    std::atomic<size_t> written{0};
    std::thread editor([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        for (size_t at = 0; fd >= 0 && at < after.size(); at += 24) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const size_t n = std::min<size_t>(24, after.size() - at);
            if (write(fd, after.data() + at, n) != static_cast<ssize_t>(n))
                break;
            written += n;
            halfWay = halfWay || at > after.size() / 2;
        }
        if (fd >= 0)
            close(fd);
    });
    bool lostTheLastSection = false;
    while (!halfWay) {
        wxtest::Pump(20);
        lostTheLastSection =
            lostTheLastSection ||
            std::string(device_settings_name(device_settings_get(0x7777))) != "Last one";
    }
    // "Hide" of a panel saves now, half way through the editor's write.
    device_settings_set_show_policy(device_settings_get(kHiddenId), SHOW_NEVER);
    const bool saved = settings_save();
    EXPECT_EQ(written, after.size()) << "the save did not wait for the editor";
    editor.join();
    ASSERT_TRUE(saved) << settings_error_text();
    EXPECT_FALSE(lostTheLastSection);
    const std::string file = ReadFile(path);
    EXPECT_NE(file.find("Name = Last one"), std::string::npos) << file;
    EXPECT_NE(file.find("Name = Slow boiler"), std::string::npos) << file;
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Slow boiler"; }, 3000))
        << TitleUtf8(panel);

    // Back to the names the other tests expect.
    EditorSaves(path, original);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[1e61] Device #1e61"; }, 3000))
        << TitleUtf8(panel);
}

// The status line holds the latest background event; after the user's own
// Rescan that is what the rescan found, not an earlier automatic rescan.
TEST_F(MainFrameTest, StatusLineTellsWhatTheUsersRescanFound)
{
    SingleDevicePanel *panel = PanelOf(List(), kGarageId);
    zelsim::Unplug(garage);
    ASSERT_TRUE(wxtest::PumpUntil(
        [&] { return StatusLine() == "Automatic rescan for lost controllers"; }, 10000))
        << StatusLine();
    Click(FrameButton(wxID_REFRESH));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !deviceList->IsRescanning(); }));
    int shown = 0;
    for (int id : PanelIds(List()))
        if (ZelDeviceInterface *device = deviceList->FindDevice(id);
            device && device->IsConnected())
            ++shown;
    ASSERT_GE(shown, 1);
    EXPECT_EQ(StatusLine(), "Rescan done: " + std::to_string(shown) +
                                (shown == 1 ? " controller" : " controllers") + " shown");
    EXPECT_NE(LogText().find("Rescan done"), std::string::npos);

    zelsim::Replug(garage);
    EXPECT_TRUE(wxtest::PumpUntil([&] { return Title(panel) == L"[0a2f] Device #0a2f"; }, 10000));
    HideTheHiddenControllerAgain();
}

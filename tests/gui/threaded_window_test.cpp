// The main frame with the device list on worker threads, as the program runs
// it, on simulated controllers at low-speed timing: the first scan in the
// background, a click while polls are out, Hide, options OK and rescans
// while the workers run, a settings file that cannot be written reported
// when the user's rescan attaches, two quick clicks on a toggle, a tuning
// dialog closed with its read out. Each test leaves the frame as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "device_settings.h"
#include "hw_conf_dialog.h"
#include "main_window_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "threaded_program.h"
#include "wx_test_env.h"
#include "zel.h"
#include "zel_sim.h"

using namespace guitest;

namespace {

constexpr int kPumpId = 0x51a0;  // output module in slot 1
constexpr int kSirenId = 0x51a1; // output module in slot 1
constexpr int kSpareId = 0x51a2;

zelsim::DeviceRef pump, siren, spare;
ZelDevList *deviceList = nullptr;

wxApp *MakeProgram()
{
    LoadTestSettings();
    zelsim::SetLatency(zelsim::LowSpeedLatency());
    for (auto [ref, id] : {std::pair<zelsim::DeviceRef *, int>{&pump, kPumpId},
                           {&siren, kSirenId},
                           {&spare, kSpareId}}) {
        zelsim::ControllerSpec spec;
        spec.deviceId = id;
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
ScrolledDeviceList *List()
{
    return App().GetDeviceListView();
}

int Reads(zelsim::DeviceRef dev, int reportId)
{
    int reads = 0;
    for (const zelsim::Transfer &t : zelsim::Transcript(dev))
        reads += t.op == zelsim::Op::GetFeature && t.reportId == reportId;
    return reads;
}

bool Connected(int id)
{
    SingleDevicePanel *panel = PanelOf(List(), id);
    return panel && TitleUtf8(panel).find("not connected") == std::string::npos;
}

bool RescanOver()
{
    return !deviceList->IsRescanning();
}

// The first scan (or another test's rescan) has attached every panel.
bool AllAttached()
{
    return wxtest::PumpUntil([] {
        return RescanOver() && Connected(kPumpId) && Connected(kSirenId) && Connected(kSpareId);
    });
}

wxToggleButton *Toggle(int id, int line)
{
    SingleDevicePanel *panel = PanelOf(List(), id);
    return panel ? dynamic_cast<wxToggleButton *>(panel->FindWindow(ID_OUTPUT_FIRST + line))
                 : nullptr;
}

} // namespace

TEST(ThreadedWindow, FirstScanRunsInTheBackgroundAndAttachesEveryPanel)
{
    ASSERT_TRUE(wxtest::PumpUntil(RescanOver));
    for (int id : {kPumpId, kSirenId, kSpareId})
        EXPECT_TRUE(wxtest::PumpUntil([id] { return Connected(id); })) << id;
    zelsim::ClearTranscript(pump);
    EXPECT_TRUE(wxtest::PumpUntil([] { return Reads(pump, ZEL_REPORT_STATE) >= 2; }));
}

TEST(ThreadedWindow, ClickWhilePollsAreOutReachesTheControllerAtOnce)
{
    ASSERT_TRUE(AllAttached());
    wxToggleButton *button = Toggle(kPumpId, 8);
    ASSERT_NE(button, nullptr);
    for (bool on : {true, false, true, false}) {
        wxtest::Pump(37); // somewhere in a polling round
        zelsim::ClearTranscript(pump);
        button->SetValue(on);
        SendToggle(button, on);
        // Queued, not waited for: the handler is back before the
        // controller answers, and the button says it waits.
        EXPECT_TRUE(deviceList->CommandsPending());
        EXPECT_NE(button->GetLabel().Find(wxString::FromUTF8("\xe2\x80\xa6")), wxNOT_FOUND);
        ASSERT_TRUE(wxtest::PumpUntil([] { return !deviceList->CommandsPending(); }));
        EXPECT_EQ(zelsim::OutputOn(pump, 8), on);
        // Whole, between whole reports, and at most the read that was on
        // the wire went first.
        const std::vector<zelsim::Transfer> log = zelsim::Transcript(pump);
        int commands = 0;
        size_t commandAt = log.size();
        for (size_t i = 0; i < log.size(); ++i) {
            const zelsim::Transfer &t = log[i];
            if (t.op == zelsim::Op::SendFeature) {
                ++commands;
                commandAt = std::min(commandAt, i);
            }
            EXPECT_EQ(t.data.size(), t.op == zelsim::Op::SendFeature ? 8u : 64u);
        }
        EXPECT_EQ(commands, 1);
        EXPECT_LE(commandAt, 1u);
    }
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !button->GetValue(); }));
}

// Two clicks before the first command is done: both go, in order, and the
// toggle ends where the second one put it, confirmed.
TEST(ThreadedWindow, AToggleClickedTwiceQuicklyEndsInTheSecondState)
{
    ASSERT_TRUE(AllAttached());
    wxToggleButton *button = Toggle(kSirenId, 9);
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(zelsim::OutputOn(siren, 9));
    zelsim::ClearTranscript(siren);
    for (bool on : {true, false}) {
        button->SetValue(on);
        SendToggle(button, on);
    }
    EXPECT_FALSE(button->GetValue());
    ASSERT_TRUE(wxtest::PumpUntil([] { return !deviceList->CommandsPending(); }));
    const std::vector<std::vector<unsigned char>> sent = zelsim::SentCommands(siren);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][4], 0x04); // line 9 (second of slot 1) on, then off
    EXPECT_EQ(sent[1][4], 0x08);
    EXPECT_FALSE(zelsim::OutputOn(siren, 9));
    // The mark goes with the first poll after them.
    EXPECT_TRUE(wxtest::PumpUntil([&] {
        return button->GetLabel().Find(wxString::FromUTF8("\xe2\x80\xa6")) == wxNOT_FOUND;
    }));
    EXPECT_FALSE(button->GetValue());
}

// The tuning dialog's first read is still out when the dialog goes: its
// result reaches nobody, and nothing is reported.
TEST(ThreadedWindow, ATuningDialogClosedWithItsReadPendingIsGoneSafely)
{
    ASSERT_TRUE(AllAttached());
    zelsim::SetLatencyForLength(64, 300000);
    wxtest::ModalAnswers answers;
    Click(PanelOf(List(), kPumpId)->FindWindow(ID_TUNE_DEVICE));
    wxDialog *dialog = nullptr;
    for (wxWindow *window : wxTopLevelWindows)
        if (window->GetLabel() == wxString::Format("ZEL: regs for %04x", kPumpId))
            dialog = dynamic_cast<wxDialog *>(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(deviceList->CommandsPending());
    EXPECT_FALSE(dialog->FindWindow(ID_HW_SAVE_EEPROM)->IsEnabled()); // waits with the read
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog->GetId());
    close.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(close);
    wxtest::Pump(); // destroyed
    const bool stillOut = deviceList->CommandsPending();
    ASSERT_TRUE(wxtest::PumpUntil([] { return !deviceList->CommandsPending(); }));
    zelsim::SetLatencyForLength(64, -1);
    EXPECT_TRUE(stillOut);
    EXPECT_TRUE(answers.Seen().empty());
}

TEST(ThreadedWindow, HideWhilePollsAreOutStopsPollingThatController)
{
    ASSERT_TRUE(AllAttached());
    wxtest::Pump(50);
    SingleDevicePanel *panel = PanelOf(List(), kSpareId);
    Click(panel->FindWindow(ID_HIDE));
    EXPECT_EQ(PanelOf(List(), kSpareId), nullptr);
    wxtest::Pump(300); // a poll that was out comes back to no view
    zelsim::ClearTranscript(spare);
    zelsim::ClearTranscript(siren);
    wxtest::Pump(700);
    EXPECT_EQ(Reads(spare, ZEL_REPORT_STATE), 0);
    EXPECT_GE(Reads(siren, ZEL_REPORT_STATE), 2);
    EXPECT_EQ(device_settings_show_policy(device_settings_get(kSpareId)), SHOW_NEVER);

    // An automatic rescan keeps it hidden; the user's shows it again.
    deviceList->Rescan(false);
    ASSERT_TRUE(wxtest::PumpUntil(RescanOver));
    EXPECT_EQ(PanelOf(List(), kSpareId), nullptr);
    Click(App().GetMainFrame()->FindWindow(wxID_REFRESH));
    EXPECT_TRUE(wxtest::PumpUntil([] { return Connected(kSpareId); }));
}

TEST(ThreadedWindow, OptionsOkRebuildsAndTheRescanAttachesInTheBackground)
{
    ASSERT_TRUE(AllAttached());
    Click(PanelOf(List(), kSirenId)->FindWindow(ID_OPTIONS));
    wxDialog *dialog = nullptr;
    ASSERT_TRUE(wxtest::PumpUntil([&] {
        for (wxWindow *window : wxTopLevelWindows)
            if (window->GetLabel() == wxString::Format("Options for: %04x", kSirenId))
                dialog = dynamic_cast<wxDialog *>(window);
        return dialog != nullptr;
    }));
    wxTextCtrl *name = nullptr;
    for (wxWindow *child : dialog->GetChildren())
        if (!name)
            name = dynamic_cast<wxTextCtrl *>(child);
    ASSERT_NE(name, nullptr);
    name->SetFocus();
    name->ChangeValue("Siren");
    name->MarkDirty();
    Click(dialog->FindWindow(wxID_OK));
    EXPECT_TRUE(deviceList->IsRescanning()); // OK returned without waiting for it
    ASSERT_TRUE(wxtest::PumpUntil(RescanOver));
    EXPECT_EQ(TitleUtf8(PanelOf(List(), kSirenId)), "[51a1] Siren");
    zelsim::ClearTranscript(siren);
    EXPECT_TRUE(wxtest::PumpUntil([] { return Reads(siren, ZEL_REPORT_STATE) >= 2; }));
}

// The clicks after the first, while its rescan runs, are one more rescan
// after it: the first may have read the bus before them.
TEST(ThreadedWindow, RescansAskedForWhileOneRunsAreMergedIntoOneMore)
{
    ASSERT_TRUE(AllAttached());
    device_settings_set_show_policy(device_settings_get(kSpareId), SHOW_NEVER);
    for (zelsim::DeviceRef dev : {pump, siren, spare})
        zelsim::ClearTranscript(dev);
    for (int click = 0; click < 3; ++click)
        Click(App().GetMainFrame()->FindWindow(wxID_REFRESH));
    ASSERT_TRUE(wxtest::PumpUntil(RescanOver));
    for (zelsim::DeviceRef dev : {pump, siren, spare})
        EXPECT_EQ(Reads(dev, ZEL_REPORT_INFO), 2);
    // A user's rescan shows the hidden controller again.
    EXPECT_TRUE(wxtest::PumpUntil([] { return Connected(kSpareId); }));
    EXPECT_TRUE(Connected(kPumpId));
}

// The user's rescan attaches later than the click: a settings file it
// could not write is reported then, with its path and reason.
TEST(ThreadedWindow, ASaveThatFailsInTheUsersRescanIsReportedWhenItAttaches)
{
    ASSERT_TRUE(AllAttached());
    const std::string path = LoadTestSettings();
    const std::string kept = ReadFile(path);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    device_settings_set_show_policy(device_settings_get(kSpareId), SHOW_NEVER);
    {
        wxtest::ModalAnswers answers;
        Click(App().GetMainFrame()->FindWindow(wxID_REFRESH)); // shows the spare again: a save
        EXPECT_TRUE(answers.Seen().empty());                   // not yet: the rescan is still out
        ASSERT_TRUE(wxtest::PumpUntil([&] { return !answers.Seen().empty(); }));
        EXPECT_TRUE(RescanOver());
        EXPECT_EQ(answers.Seen()[0].title, "Error");
        EXPECT_EQ(answers.Seen()[0].message,
                  "The settings file could not be written:\n" + path +
                      "\n\nReason: couldn't open the file (Is a directory)\n\n"
                      "The file was left as it was.");
        wxtest::Pump(300);
        EXPECT_EQ(answers.Seen().size(), 1u); // once
    }
    EXPECT_TRUE(Connected(kSpareId));
    ASSERT_EQ(rmdir(path.c_str()), 0);
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kept.c_str(), file);
    std::fclose(file);
}

#include "vevezuveru_gui.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/infobar.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "device_dialogs.h"
#include "device_settings.h"
#include "history_recording.h"
#include "history_window.h"
#include "number_text.h"
#include "quit_on_signals.h"
#include "report_failure.h"
#include "scrolled_device_list.h"
#include "settings_follower.h"
#include "window_place.h"
#include "zel_device.h"
#include "zel_devlist.h"

namespace {

// The main frame. However it is closed (title bar, system menu, "Quit"), the
// application is told first, so that the device dialogs close with it and no
// timer tick reaches a view that is about to be destroyed.
class MainFrame : public wxFrame {
public:
    explicit MainFrame(VevEzuveruGui *app)
        : wxFrame(nullptr, wxID_ANY, "ZEL Monitor", wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_FRAME_STYLE),
          app(app)
    {
    }
    // Also when the frame is destroyed without being closed first.
    ~MainFrame() override { app->OnMainFrameClosing(); }

private:
    void OnClose(wxCloseEvent &event)
    {
        app->OnMainFrameClosing();
        event.Skip(); // the default handler destroys the frame
    }

    VevEzuveruGui *app;

    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame) EVT_CLOSE(MainFrame::OnClose) wxEND_EVENT_TABLE()

} // namespace

wxBEGIN_EVENT_TABLE(VevEzuveruGui, wxApp) EVT_BUTTON(wxID_ADD, VevEzuveruGui::OnAddDevice)
    EVT_BUTTON(wxID_REFRESH, VevEzuveruGui::OnRescan) EVT_BUTTON(wxID_ABOUT, VevEzuveruGui::OnAbout)
        EVT_BUTTON(wxID_EXIT, VevEzuveruGui::OnQuit) wxEND_EVENT_TABLE()

            VevEzuveruGui::VevEzuveruGui(ZelDevList *deviceList)
    : mainFrame(nullptr), deviceListView(nullptr), addDeviceButton(nullptr), rescanButton(nullptr),
      aboutButton(nullptr), quitButton(nullptr), logButton(nullptr), noticeBar(nullptr),
      statusLine(nullptr), eventLog(nullptr), deviceList(deviceList), pollingTimer(nullptr),
      clock(new SteadyWallClock), recording(new HistoryRecording(*clock))
{
    deviceList->SetPollRecorder(recording.get());
    SetProgramRecording(recording.get());
}

VevEzuveruGui::~VevEzuveruGui()
{
    settingsFollower.reset();
    if (ProgramRecording() == recording.get())
        SetProgramRecording(nullptr);
}

void VevEzuveruGui::StartLog(const std::string &folder)
{
    recording->StartLog(folder, [](const std::string &message) {
        ReportBackgroundFailure(wxString(message.c_str(), wxConvLibc));
    });
}

void VevEzuveruGui::StartHistoryFile(const std::string &path, int keepDays)
{
    recording->StartDisk(path, keepDays, [](const std::string &message) {
        ReportBackgroundFailure(wxString(message.c_str(), wxConvLibc));
    });
}

bool VevEzuveruGui::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    QuitOnSignals(*this, [this] { Quit(); });

    mainFrame = new MainFrame(this);
    wxBoxSizer *topSizer = new wxBoxSizer(wxVERTICAL);

    // Background events: the status line shows the latest, the log (the
    // toolkit's own log window, hidden until asked for) keeps them all.
    eventLog = new wxLogWindow(mainFrame, "ZEL Monitor: events", false, false);

    noticeBar = new wxInfoBar(mainFrame);
    SetFailureNoticeBar(noticeBar);
    topSizer->Add(noticeBar, 0, wxEXPAND, 0);

    deviceListView = new ScrolledDeviceList(mainFrame, wxID_ANY, deviceList);
    topSizer->Add(deviceListView, 1, wxEXPAND, 0);
    topSizer->Add(5, 5);

    wxBoxSizer *buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // The status line shares the buttons' row, so the list keeps its height.
    statusLine = new wxStaticText(mainFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    buttonRow->Add(statusLine, 1, wxALIGN_CENTER_VERTICAL, 0);
    SetBackgroundEventTargets(statusLine, eventLog);
    addDeviceButton = new wxButton(mainFrame, wxID_ADD, "Add device");
    rescanButton = new wxButton(mainFrame, wxID_REFRESH, "Rescan");
    logButton = new wxButton(mainFrame, wxID_ANY, "Log");
    aboutButton = new wxButton(mainFrame, wxID_ABOUT, "About");
    quitButton = new wxButton(mainFrame, wxID_EXIT, "Quit");
    for (wxButton *button : {addDeviceButton, rescanButton, logButton, aboutButton, quitButton})
        buttonRow->Add(button, 0, 0, 0);
    logButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
        if (eventLog)
            eventLog->Show(true);
    });
    topSizer->Add(buttonRow, 0, wxEXPAND, 0);

    mainFrame->SetSizer(topSizer);
    PlaceMainFrame();
    mainFrame->Show(false);
    mainFrame->Show(true);

    ShowSettingsLoadNotice();
    // A save that met another program's change of the same key says so.
    settings_set_notice_handler(
        [](const char *text) { ReportBackgroundEvent(wxString::FromUTF8(text)); });
    settingsFollower.reset(
        new SettingsFollower(deviceListView, [this] { ShowSettingsReloadNotice(); }));
    // The watcher needs the running event loop.
    CallAfter([this] {
        if (settingsFollower)
            settingsFollower->Start();
    });

    deviceList->SetCtrlsetCollection(deviceListView);
    // A rescan the user asked for tells a settings file it could not write
    // once it has attached its devices (later, when it runs on a worker).
    deviceList->WhenUserRescanDone([this](bool saveFailed) {
        // The status line held the latest event, perhaps an automatic
        // rescan's; it now tells what the user's own rescan found.
        if (mainFrame)
            ReportBackgroundEvent(UserRescanResult());
        if (saveFailed && mainFrame)
            ReportSettingsSaveFailure(mainFrame);
    });
    deviceList->Rescan(false);
    return true;
}

namespace {

// The settings file and the line its last load stopped at, and why.
wxString SettingsErrorPlace()
{
    const char *path = settings_file_path();
    wxString where = wxString::FromUTF8(path ? path : "");
    const int line = settings_error_line();
    if (line >= 0)
        where += wxString::Format(", line %d", line);
    return where;
}

wxString SettingsErrorReason()
{
    const char *reason = settings_error_text();
    return wxString::FromUTF8(reason ? reason : "unknown error");
}

} // namespace

void VevEzuveruGui::ShowSettingsLoadNotice()
{
    ReportBackgroundEvent(wxString::FromUTF8("Settings file: " + settings_file_description()));
    if (settings_named_file_missing()) {
        const char *path = settings_file_path();
        const wxString text = wxString::Format(
            "The settings file %s does not exist. Default settings are used; the first change "
            "that is saved makes the file.",
            wxString::FromUTF8(path ? path : ""));
        noticeBar->ShowMessage(text, wxICON_WARNING);
        ReportBackgroundEvent(text);
        return;
    }
    if (settings_file_unusable()) {
        const char *path = settings_file_path();
        const wxString text = wxString::Format(
            "The settings file %s can't be used: %s. Default settings are used, and changes "
            "can't be saved.",
            wxString::FromUTF8(path ? path : ""), SettingsErrorReason());
        noticeBar->ShowMessage(text, wxICON_WARNING);
        ReportBackgroundEvent(text);
        return;
    }
    if (!settings_load_stopped())
        return;
    const wxString text = wxString::Format(
        "The settings file %s did not load completely: %s. The settings read up to there "
        "are used; at the first save the original file is kept as a .bak copy beside it.",
        SettingsErrorPlace(), SettingsErrorReason());
    noticeBar->ShowMessage(text, wxICON_WARNING);
    ReportBackgroundEvent(text);
}

void VevEzuveruGui::ShowSettingsReloadNotice()
{
    if (!noticeBar)
        return;
    const wxString text = wxString::Format(
        "The settings file %s was changed but does not load: %s. The settings as they were "
        "before the change are kept.",
        SettingsErrorPlace(), SettingsErrorReason());
    noticeBar->ShowMessage(text, wxICON_WARNING);
    ReportBackgroundEvent(text);
}

void VevEzuveruGui::PlaceMainFrame()
{
    // The first start, and a program without a place file, use 600 x 300.
    const std::optional<WindowPlace> place =
        placeFile.empty() ? std::nullopt : LoadWindowPlace(placeFile);
    if (!place) {
        mainFrame->SetSize(600, 300);
        return;
    }
    // Displays may have gone or changed since the place was kept.
    std::vector<wxRect> displays;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        displays.push_back(wxDisplay(i).GetClientArea());
    mainFrame->SetSize(PlaceOnDisplays(place->rect, displays));
    if (place->maximized)
        mainFrame->Maximize(true);
}

void VevEzuveruGui::KeepMainFramePlace()
{
    if (placeFile.empty())
        return;
    WindowPlace place;
    place.maximized = mainFrame->IsMaximized();
    place.rect = mainFrame->GetRect();
    // A maximized or minimized frame's rectangle is not the one the user
    // gave it; keep the one it had when it was last seen as given.
    if (place.maximized || mainFrame->IsIconized()) {
        const std::optional<WindowPlace> before = LoadWindowPlace(placeFile);
        place.rect = before ? before->rect : wxRect(mainFrame->GetPosition(), wxSize(600, 300));
    }
    // Nobody is left to tell: the frame is going. The next start uses 600 x 300.
    SaveWindowPlace(placeFile, place);
}

void VevEzuveruGui::OnMainFrameClosing()
{
    if (!mainFrame)
        return;
    KeepMainFramePlace();
    settingsFollower.reset();
    settings_set_notice_handler(nullptr);
    if (pollingTimer)
        pollingTimer->Stop();
    // No device thread may outlive the views or touch the bus afterwards.
    deviceList->StopWorkers();
    deviceList->WhenUserRescanDone(nullptr);
    deviceList->SetCtrlsetCollection(nullptr);
    // Nothing is polled any more; "Quit" ends the process without deleting
    // this object, so the log's rows go out now.
    deviceList->SetPollRecorder(nullptr);
    recording->Flush();

    // From here on events have nowhere to go. The log window goes with the
    // other windows below; the log object stays the toolkit's log target,
    // which the toolkit deletes at its end.
    SetBackgroundEventTargets(nullptr, nullptr);
    SetFailureNoticeBar(nullptr);
    eventLog = nullptr;

    // The device dialogs have no parent: without this they would keep the
    // program running, and act on views that no longer exist.
    std::vector<wxWindow *> others;
    for (wxWindow *window : wxTopLevelWindows) {
        if (window != mainFrame)
            others.push_back(window);
    }
    for (wxWindow *window : others)
        window->Destroy();

    mainFrame = nullptr;
    deviceListView = nullptr;
    addDeviceButton = rescanButton = aboutButton = quitButton = logButton = nullptr;
    noticeBar = nullptr;
    statusLine = nullptr;
}

void VevEzuveruGui::OnAddDevice(wxCommandEvent &)
{
    wxString entry =
        wxGetTextFromUser("Please enter the device Id\nExample: 7775", "Adding device...", "",
                          nullptr, wxDefaultCoord, wxDefaultCoord, true);
    if (entry.empty())
        return;
    // Any 32-bit pattern is a device id, and the panel shows it back as the
    // hex digits typed: "80001234" is the id shown as [80001234]. A value
    // wider than 32 bits is refused rather than cut down to another id.
    uint32_t bits = 0;
    if (!ParseWholeUnsigned32(entry.utf8_string(), 16, &bits)) {
        ReportRefusedEntry("Invalid id", "Error");
        return;
    }
    const int id = static_cast<int32_t>(bits);
    // An added device stays across restarts, as a hidden one stays hidden:
    // the "Always" policy is saved at once.
    device_settings_set_show_policy(device_settings_get(id), SHOW_ALWAYS);
    if (!settings_save())
        ReportSettingsSaveFailure(mainFrame);
    if (deviceListView)
        deviceListView->GetCtrlset(id);
}

void VevEzuveruGui::OnRescan(wxCommandEvent &)
{
    ReportBackgroundEvent("Rescanning...");
    deviceList->Rescan(true);
}

wxString VevEzuveruGui::UserRescanResult() const
{
    int connected = 0;
    ZelDeviceCollection::Cursor cursor = deviceList->IterateDevices();
    while (ZelDevice *device = cursor.Next())
        if (device->HasCtrlset() && device->IsConnected())
            ++connected;
    if (connected == 0)
        return "Rescan done: no controller shown";
    return wxString::Format("Rescan done: %d controller%s shown", connected,
                            connected == 1 ? "" : "s");
}

void VevEzuveruGui::OnAbout(wxCommandEvent &)
{
    ShowAboutDialog();
}

void VevEzuveruGui::OnQuit(wxCommandEvent &)
{
    Quit();
}

void VevEzuveruGui::Quit()
{
    if (mainFrame)
        mainFrame->Close(true);
    exit(0);
}

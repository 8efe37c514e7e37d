// The application object: builds the main frame (the device list view above
// the "Add device", "Rescan", "About" and "Quit" buttons), links the device
// list to the view and runs the first bus scan. The buttons' clicks travel
// up to this object's event table.
#ifndef ZEL_GUI_VEVEZUVERU_GUI_H
#define ZEL_GUI_VEVEZUVERU_GUI_H

#include <wx/app.h>
#include <wx/string.h>

#include <memory>
#include <string>

class HistoryRecording;
class ScrolledDeviceList;
class SettingsFollower;
class SteadyWallClock;
class ZelDevList;
class wxButton;
class wxFrame;
class wxInfoBar;
class wxLogWindow;
class wxStaticText;
class wxTimer;

class VevEzuveruGui : public wxApp {
public:
    // Records every poll the device list shows into the history (and the
    // log, once started) from now on.
    explicit VevEzuveruGui(ZelDevList *deviceList);
    ~VevEzuveruGui() override;

    bool OnInit() override;

    // The timer that polls the device list; stopped when the main frame goes.
    void SetPollingTimer(wxTimer *timer) { pollingTimer = timer; }

    // The file that keeps the main frame's place between runs (see
    // window_place.h); set before OnInit. Without one the frame opens at
    // 600 x 300 and its place is not kept.
    void SetWindowPlaceFile(const std::string &path) { placeFile = path; }

    // Follows outside edits of the settings file; null before OnInit and
    // once the main frame has been closed.
    SettingsFollower *GetSettingsFollower() const { return settingsFollower.get(); }

    // Null before OnInit and once the main frame has been closed.
    wxFrame *GetMainFrame() const { return mainFrame; }
    ScrolledDeviceList *GetDeviceListView() const { return deviceListView; }
    // The event log (hidden until "Log" is pressed) and the bar that tells
    // of a settings file that did not load; null once the frame has gone.
    wxLogWindow *GetEventLog() const { return eventLog; }
    wxInfoBar *GetNoticeBar() const { return noticeBar; }
    // The status line left of the buttons: the latest background event.
    wxStaticText *GetStatusLine() const { return statusLine; }

    HistoryRecording &GetRecording() { return *recording; }
    ZelDevList *GetDeviceList() const { return deviceList; }
    // Starts the daily CSV log files in `folder`; a failure to write them
    // is reported once, in the status line, the event log and the notice
    // bar, and the program goes on.
    void StartLog(const std::string &folder);
    // Keeps the history in the file at `path` too and reads back its last
    // days; what goes wrong with it reaches the notice bar and the Log.
    void StartHistoryFile(const std::string &path, int keepDays);

    // Called by the main frame when it is closed: the device dialogs go with
    // it, and the model lets go of the views before they are destroyed.
    void OnMainFrameClosing();
    // What "Quit" does: closes the main frame (the workers are stopped and
    // joined, the log written out; the settings are not saved) and ends the
    // process with status 0.
    void Quit();

private:
    // Tells, without stopping start-up, of a settings file that stopped
    // loading at an error.
    void ShowSettingsLoadNotice();
    // Tells, once per text, of a settings file that another program changed
    // so that it no longer loads; the settings as they were stay.
    void ShowSettingsReloadNotice();

    // Gives the main frame its remembered place, or 600 x 300 the first time.
    void PlaceMainFrame();
    // Writes the frame's place to the place file as it closes.
    void KeepMainFramePlace();
    // What the status line says once a rescan the user asked for is done.
    wxString UserRescanResult() const;

    void OnAddDevice(wxCommandEvent &event);
    void OnRescan(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnQuit(wxCommandEvent &event);

    wxFrame *mainFrame;
    ScrolledDeviceList *deviceListView;
    wxButton *addDeviceButton;
    wxButton *rescanButton;
    wxButton *aboutButton;
    wxButton *quitButton;
    wxButton *logButton;
    wxInfoBar *noticeBar;
    wxStaticText *statusLine;
    wxLogWindow *eventLog;
    ZelDevList *deviceList;
    wxTimer *pollingTimer;
    std::unique_ptr<SteadyWallClock> clock;
    std::unique_ptr<HistoryRecording> recording;
    std::unique_ptr<SettingsFollower> settingsFollower;
    std::string placeFile;

    wxDECLARE_EVENT_TABLE();
};

#endif

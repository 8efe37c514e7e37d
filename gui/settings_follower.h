// Follows edits that other programs (an editor, a second window) make to the
// settings file while the window runs: the toolkit's file-system watcher
// tells of a change in the file's folder, the settings are read again
// (settings_reload), and the panels' titles and line names, the History
// windows and the show policies follow without a rescan. A changed file
// that does not load is told once, as at start-up, and the last good
// settings stay. A file that another program is still writing in place is
// read again once it settled, never adopted half written.
#ifndef ZEL_GUI_SETTINGS_FOLLOWER_H
#define ZEL_GUI_SETTINGS_FOLLOWER_H

#include <wx/event.h>
#include <wx/fswatcher.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class ScrolledDeviceList;

class SettingsFollower : public wxEvtHandler {
public:
    // `notLoaded` tells the user of a changed file that did not load.
    SettingsFollower(ScrolledDeviceList *views, std::function<void()> notLoaded);
    ~SettingsFollower() override;

    // Starts watching; needs the event loop to be running.
    void Start();
    // Reads the file again now, if it changed, and brings the windows in line.
    void Follow();

private:
    void OnFileEvent(wxFileSystemWatcherEvent &event);
    // logNames: the log's names of each panel's device before the reload.
    void ApplyToViews(const std::map<int, std::string> &logNames);
    std::map<int, std::string> NamesNow() const;

    ScrolledDeviceList *views;
    std::function<void()> notLoaded;
    std::unique_ptr<wxFileSystemWatcher> watcher;
    // Several events come for one save (write, close, rename): one read.
    wxTimer settle;
    // The settings' count of outside edits taken in, as the views show it,
    // and each panel's log names then.
    unsigned long shownAdoptions = 0;
    std::map<int, std::string> shownNames;
};

#endif

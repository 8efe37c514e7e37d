// Following outside edits of the settings file; see settings_follower.h.
#include "settings_follower.h"

#include <wx/filename.h>
#include <wx/fswatcher.h>
#include <wx/log.h>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "device_settings.h"
#include "history_names.h"
#include "history_recording.h"
#include "history_window.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "zel_interfaces.h"

namespace {

// Editors replace the file by a rename, so the folder is watched, and the
// name the path resolves to (a link is followed) picks the events.
wxFileName WatchedFile()
{
    const char *path = settings_file_path();
    char *resolved = path ? realpath(path, nullptr) : nullptr;
    wxFileName name(wxString::FromUTF8(resolved ? resolved : (path ? path : "")));
    free(resolved);
    name.MakeAbsolute();
    return name;
}

// The names that the device's log columns carry, as one text.
std::string LogNames(int id)
{
    HistoryRecording *recording = ProgramRecording();
    const HistoryNames names =
        SettingsHistoryNames(id, recording ? recording->Store().Find(id) : nullptr);
    std::string text = std::to_string(names.lineMask);
    for (int s = 0; s < names.sensorCount; ++s)
        text += '\0' + names.sensors[s];
    for (const std::string &line : names.lines)
        text += '\0' + line;
    return text;
}

} // namespace

SettingsFollower::SettingsFollower(ScrolledDeviceList *views, std::function<void()> notLoaded)
    : views(views), notLoaded(std::move(notLoaded)), settle(this)
{
    Bind(wxEVT_TIMER, [this](wxTimerEvent &) { Follow(); });
}

SettingsFollower::~SettingsFollower()
{
    settle.Stop();
}

void SettingsFollower::Start()
{
    if (!settings_file_path() || watcher)
        return;
    watcher.reset(new wxFileSystemWatcher);
    watcher->SetOwner(this);
    Bind(wxEVT_FSWATCHER, &SettingsFollower::OnFileEvent, this);
    wxFileName folder = WatchedFile();
    folder.SetFullName("");
    // Without a watch (a folder that is gone, no inotify watches left) the
    // window only stops following outside edits; its saves still keep them.
    // That is no reason for an error box.
    wxLogNull quiet;
    watcher->Add(folder,
                 wxFSW_EVENT_CREATE | wxFSW_EVENT_DELETE | wxFSW_EVENT_RENAME | wxFSW_EVENT_MODIFY);
    // An edit made between start-up's load and the watch sent no event.
    Follow();
}

void SettingsFollower::OnFileEvent(wxFileSystemWatcherEvent &event)
{
    const wxString name = WatchedFile().GetFullName();
    if (event.GetPath().GetFullName() != name && event.GetNewPath().GetFullName() != name)
        return;
    settle.StartOnce(100);
}

// The log names of every panel now.
std::map<int, std::string> SettingsFollower::NamesNow() const
{
    std::map<int, std::string> names;
    if (views) {
        ZelCtrlsetCollection::Cursor cursor = views->IterateCtrlsets();
        while (ZelCtrlsetInterface *view = cursor.Next())
            names[view->GetId()] = LogNames(view->GetId());
    }
    return names;
}

void SettingsFollower::Follow()
{
    const std::map<int, std::string> before = NamesNow();
    // A save of this window may have merged another program's edit before
    // the file's events came here: the panels then still show the names of
    // the last follow.
    const bool savedOneIn = settings_adoptions() != shownAdoptions;
    const settings_reload_result result = settings_reload();
    if (result == SETTINGS_RELOADED || savedOneIn)
        ApplyToViews(savedOneIn ? shownNames : before);
    switch (result) {
    case SETTINGS_NOT_RELOADED:
        if (notLoaded)
            notLoaded();
        break;
    case SETTINGS_BEING_WRITTEN:
        // An editor writing the file in place: its text is taken once it
        // is whole or has stood still (settings_settle.h).
        settle.StartOnce(std::max(settings_settle_wait_ms(), 50));
        break;
    case SETTINGS_RELOADED:
    case SETTINGS_UNCHANGED:
        break;
    }
    shownAdoptions = settings_adoptions();
    shownNames = NamesNow();
}

void SettingsFollower::ApplyToViews(const std::map<int, std::string> &logNames)
{
    if (!views)
        return;
    ZelViewBatch batch(views);
    std::vector<int> shown;
    std::vector<SingleDevicePanel *> withdrawn;
    ZelCtrlsetCollection::Cursor cursor = views->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next()) {
        const int id = view->GetId();
        const int policy = device_settings_show_policy(device_settings_get(id));
        if (policy == SHOW_NEVER || policy == SHOW_IGNORE) {
            if (auto *panel = dynamic_cast<SingleDevicePanel *>(view))
                withdrawn.push_back(panel);
            continue;
        }
        shown.push_back(id);
        // Line names and kinds: rebuilt only when they changed, since a
        // rebuild redraws every line.
        const auto known = logNames.find(id);
        if (known == logNames.end() || known->second != LogNames(id))
            view->BuildControls();
        view->UpdateTitle();
    }
    for (SingleDevicePanel *panel : withdrawn)
        panel->Withdraw();

    // Devices that the file now always shows get their panel, with their
    // controller when it is listed.
    device_id_list always = {0, nullptr};
    settings_always_shown_ids(&always);
    for (int32_t i = 0; i < always.count; ++i) {
        const int id = always.ids[i];
        bool has = false;
        for (int s : shown)
            has = has || s == id;
        if (has)
            continue;
        ZelCtrlsetInterface *view = views->GetCtrlset(id);
        if (ZelDeviceCollection *devices = views->GetDeviceCollection()) {
            ZelDeviceInterface *device = devices->FindDevice(id);
            if (device && !device->HasCtrlset()) {
                view->SetDevice(device);
                device->SetCtrlset(view);
            }
        }
        view->UpdateTitle();
        shown.push_back(id);
    }
    device_id_list_free(&always);

    // The log's columns and the History windows carry the names; the log
    // starts a new file part only for names that changed.
    for (int id : shown) {
        HistoryRecording *recording = ProgramRecording();
        const auto known = logNames.find(id);
        if (recording && (known == logNames.end() || known->second != LogNames(id)))
            recording->NamesChanged(id);
        if (HistoryWindow *window = HistoryWindow::FindOpen(id))
            window->Reload();
    }
}

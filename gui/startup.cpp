#include "startup.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "command_line.h"
#include "history_path.h"
#include "device_settings.h"
#include "polling_timer.h"
#include "vevezuveru_gui.h"
#include "window_place.h"
#include "zel_devlist.h"

VevEzuveruGui *zelApplication = nullptr;
PollingTimer *zelPollingTimer = nullptr;

namespace {

bool IsSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Without these the toolkit cannot open a window; GDK_BACKEND is the user's
// explicit choice of another backend, which the toolkit then judges.
bool DisplayNamed()
{
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("GDK_BACKEND");
}

void SayNoDisplay(const std::string &program, const std::string &why)
{
    std::fprintf(stderr, "%s: no display: %s\n", program.c_str(), why.c_str());
}

// Keeps what the toolkit reports while it starts. If it cannot open the
// display, its own log would try to show the reason in a message box and
// abort; the reason goes to the terminal instead.
class StartupLog : public wxLog {
public:
    explicit StartupLog(std::string &text) : text(text) {}

protected:
    void DoLogRecord(wxLogLevel, const wxString &message, const wxLogRecordInfo &) override
    {
        if (!text.empty())
            text += "; ";
        text += message.utf8_string();
    }

private:
    std::string &text;
};

// The program's application object with a toolkit start that can fail
// without aborting. The toolkit deletes this object when its start fails,
// so the outcome is kept by the caller.
class ZelMonitorApp : public VevEzuveruGui {
public:
    struct ToolkitStart {
        bool up = false;
        std::string messages;
    };

    ZelMonitorApp(ZelDevList *deviceList, ToolkitStart &start)
        : VevEzuveruGui(deviceList), start(start)
    {
    }

    bool Initialize(int &argc, wxChar **argv) override
    {
        // The toolkit replaces this log with its usual one once it is up.
        delete wxLog::SetActiveTarget(new StartupLog(start.messages));
        start.up = VevEzuveruGui::Initialize(argc, argv);
        if (start.up && !start.messages.empty()) {
            std::fprintf(stderr, "%s\n", start.messages.c_str());
            start.messages.clear();
        }
        return start.up;
    }

private:
    ToolkitStart &start;
};

} // namespace

int RunZelMonitor(int argc, char **argv, const ZelStartupOptions &options)
{
    const ZelCommandLine commandLine =
        ParseZelCommandLine(argc, argv, options.summary, std::cout, std::cerr);
    if (!commandLine.run)
        return commandLine.exitStatus;
    const std::string &program = commandLine.program;
    if (!DisplayNamed()) {
        SayNoDisplay(program,
                     "neither DISPLAY nor WAYLAND_DISPLAY is set; start it from a desktop session");
        return 1;
    }
    if (options.beforeToolkit)
        options.beforeToolkit();

    // Found by the rule every program follows; what is wrong with the file
    // is told once the window is up (ShowSettingsLoadNotice).
    std::string settingsProblem;
    settings_open(commandLine.settingsPath ? commandLine.settingsPath->c_str() : nullptr,
                  &settingsProblem);

    ZelDevList *deviceList = new ZelDevList;

    ZelMonitorApp::ToolkitStart toolkitStart;
    zelApplication = new ZelMonitorApp(deviceList, toolkitStart);
    wxApp::SetInstance(zelApplication);
    zelApplication->SetWindowPlaceFile(WindowPlacePath(program));
    if (commandLine.logDir)
        zelApplication->StartLog(*commandLine.logDir);
    if (commandLine.historyDays > 0) {
        const std::string historyPath = UserHistoryPath(program);
        if (!historyPath.empty())
            zelApplication->StartHistoryFile(historyPath, commandLine.historyDays);
    }

    zelPollingTimer = new PollingTimer(deviceList, commandLine.pollMs);
    zelApplication->SetPollingTimer(zelPollingTimer);
    // No transfer on the GUI thread: polls and rescans run on worker threads.
    zelPollingTimer->RunOnWorkers();
    // A controller plugged in is attached at once, whatever its absence.
    deviceList->StartHotplug(HotplugWatch::ProgramOptions());
    zelPollingTimer->Start(commandLine.pollMs, wxTIMER_CONTINUOUS);

    // The settings path is the program's own; no argument reaches the toolkit.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc >= 1 ? argv[0] : const_cast<char *>("zel-monitor"), nullptr};
    wxEntry(toolkitArgc, toolkitArgv);
    if (!toolkitStart.up) {
        zelApplication = nullptr; // deleted by the toolkit
        zelPollingTimer->Stop();
        SayNoDisplay(program, "the toolkit could not open one (" + toolkitStart.messages + ")");
        return 1;
    }
    return 0;
}

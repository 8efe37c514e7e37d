#include "startup.h"

#include <wx/init.h>

#include "device_settings.h"
#include "polling_timer.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"

VevEzuveruGui *zelApplication = nullptr;
PollingTimer *zelPollingTimer = nullptr;

int RunZelMonitor(int argc, char **argv) {
    // A missing or broken settings file leaves default settings; nothing to report.
    settings_load(argc >= 2 ? argv[1] : nullptr);

    ZelDevList *deviceList = new ZelDevList;

    zelApplication = new VevEzuveruGui(deviceList);
    wxApp::SetInstance(zelApplication);

    zelPollingTimer = new PollingTimer(deviceList, ZEL_POLL_INTERVAL_MS);
    zelApplication->SetPollingTimer(zelPollingTimer);
    zelPollingTimer->Start(ZEL_POLL_INTERVAL_MS, wxTIMER_CONTINUOUS);

    // The settings path is the program's own; no argument reaches the toolkit.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc >= 1 ? argv[0] : const_cast<char *>("zel-monitor"), nullptr};
    wxEntry(toolkitArgc, toolkitArgv);
    return 0;
}

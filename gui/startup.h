// The start-up sequence shared by zel-monitor and zel-monitor-demo: read the
// command line, make sure there is a display, load the settings, create the
// device list, the application object and the polling timer, start the timer
// and run the toolkit.
#ifndef ZEL_GUI_STARTUP_H
#define ZEL_GUI_STARTUP_H

#include "zel_devlist.h" // ZEL_POLL_INTERVAL_MS

class PollingTimer;
class VevEzuveruGui;

// The two process-wide objects; created by RunZelMonitor, never deleted by
// the program (the toolkit deletes the application object when its event
// loop has ended).
extern VevEzuveruGui *zelApplication;
extern PollingTimer *zelPollingTimer;

// What a program built on this start-up says about itself and does before
// the toolkit starts.
struct ZelStartupOptions {
    const char *summary = "Shows a live panel for each ZEL0xx USB switch controller attached to "
                          "this computer and configures them.";
    // Runs once the command line and the display have been accepted.
    void (*beforeToolkit)() = nullptr;
};

// The optional first argument is the settings file path; the toolkit sees
// only the program name. Returns 0 once the main frame has been closed, 0
// after --help or --version, 1 without a display, 2 for a refused argument.
int RunZelMonitor(int argc, char **argv, const ZelStartupOptions &options = ZelStartupOptions());

#endif

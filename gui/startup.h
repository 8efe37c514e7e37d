// The start-up sequence shared by zel-monitor and zel-monitor-demo: load the
// settings, create the device list, the application object and the polling
// timer, start the timer and run the toolkit.
#ifndef ZEL_GUI_STARTUP_H
#define ZEL_GUI_STARTUP_H

class PollingTimer;
class VevEzuveruGui;

// The two process-wide objects; created by RunZelMonitor, never deleted by
// the program (the toolkit deletes the application object when its event
// loop has ended).
extern VevEzuveruGui *zelApplication;
extern PollingTimer *zelPollingTimer;

enum { ZEL_POLL_INTERVAL_MS = 200 };

// The optional first argument is the settings file path; the toolkit sees
// only the program name. Returns 0 once the main frame has been closed.
int RunZelMonitor(int argc, char **argv);

#endif

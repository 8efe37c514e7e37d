// SIGTERM, SIGINT and SIGHUP (`kill`, `systemctl stop`, the end of a
// session, Ctrl+C in a terminal) end the program as its "Quit" button does,
// so the devices' threads are joined and the log files written out.
#ifndef ZEL_GUI_QUIT_ON_SIGNALS_H
#define ZEL_GUI_QUIT_ON_SIGNALS_H

#include <functional>

class wxAppConsole;

// The signal handler only records the signal and wakes the event loop (the
// toolkit's self-pipe); `quit` then runs on the event loop's thread. Call it
// once the toolkit is up.
void QuitOnSignals(wxAppConsole &app, std::function<void()> quit);

#endif

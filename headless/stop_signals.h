// How a service without a window learns that it is to stop: SIGTERM (a
// service manager, logout) and SIGINT (Ctrl+C) set one flag that its main
// loop watches. They are taken without SA_RESTART, so a network wait
// returns at once. SIGPIPE is ignored: a peer that went away is an error of
// the write to it, not the end of the program.
#ifndef ZEL_HEADLESS_STOP_SIGNALS_H
#define ZEL_HEADLESS_STOP_SIGNALS_H

#include <atomic>

void InstallStopSignals();
// Set once SIGTERM or SIGINT came.
const std::atomic<bool> &StopRequested();

#endif

// SIGINT and SIGTERM stop zelctl between two transfers: the program's signal
// handler only records the signal, and the commands look at it before each
// step that talks to a controller, so nothing not yet sent is sent after it.
// The exit status is then 128 + the signal's number (130, 143).
#ifndef ZEL_ZELCTL_INTERRUPTION_H
#define ZEL_ZELCTL_INTERRUPTION_H

#include <signal.h>

#include <string>

// The signal that asked zelctl to stop; 0 while none has.
extern volatile sig_atomic_t zelctlStopSignal;

// Throws the CommandError that ends the command when a signal has come;
// `next` names the step it leaves out, for the message.
void StopIfInterrupted(const std::string &next);

#endif

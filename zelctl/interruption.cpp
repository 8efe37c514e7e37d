// Stopping between transfers once a signal has come.
#include "interruption.h"

#include <string.h>

#include "command_error.h"
#include "zelctl.h"

// A signal number recorded elsewhere is polled here and turned into an exception, so the command
// unwinds in ordinary code and not inside a signal handler.
volatile sig_atomic_t zelctlStopSignal = 0;

void StopIfInterrupted(const std::string &next)
{
    // Read once, so test, name and exit status agree even if another signal arrives meanwhile.
    const int signal = zelctlStopSignal;
    if (signal == 0)
        return;
    const char *name = signal == SIGINT    ? "SIGINT"
                       : signal == SIGTERM ? "SIGTERM"
                                           : strsignal(signal);
    throw CommandError(ZELCTL_SIGNALLED + signal, std::string("stopped by ") + name + " before " +
                                                      next + "; nothing more was sent");
}

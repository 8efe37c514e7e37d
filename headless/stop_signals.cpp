// The stop flag and the handlers that set it.
#include "stop_signals.h"

#include <signal.h>

namespace {

std::atomic<bool> stopRequested(false);
// A handler may interrupt a thread at any point, so the flag must not need a lock that this thread
// could be holding; otherwise the build fails.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void RequestStop(int)
{
    stopRequested = true;
}

} // namespace

void InstallStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const std::atomic<bool> &StopRequested()
{
    return stopRequested;
}

// zelctl's entry point: real streams, a clock, and SIGINT/SIGTERM stopping
// any command before its next transfer (exit status 130/143).
#include <signal.h>
#include <time.h>

#include <iostream>

#include "interruption.h"
#include "zelctl.h"

namespace {

void RequestStop(int signal)
{
    zelctlStopSignal = signal;
}

// Sleeps in short steps so that a signal ends the wait at once.
void Wait(int milliseconds)
{
    for (int left = milliseconds; left > 0 && !zelctlStopSignal; left -= 50) {
        const int step = left < 50 ? left : 50;
        timespec pause = {0, step * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

std::string Now()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000L);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    // Without SA_RESTART: a call blocked in the kernel (opening a file)
    // returns at the signal instead of waiting on.
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ZelctlIo io{std::cout, std::cerr, [] { return !zelctlStopSignal; }, Wait, Now};
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunZelctl(args, io);
    std::cout.flush();
    if (zelctlStopSignal)
        status = ZELCTL_SIGNALLED + zelctlStopSignal; // also when it came during the last step
    return status;
}

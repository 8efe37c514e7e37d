// zelctl's entry point: real streams, a clock, and SIGINT/SIGTERM ending `watch`.
#include <signal.h>
#include <time.h>

#include <iostream>

#include "zelctl.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

// Sleeps in short steps so that a signal ends the wait at once.
void Wait(int milliseconds)
{
    for (int left = milliseconds; left > 0 && !stopRequested; left -= 50) {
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
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ZelctlIo io{std::cout, std::cerr, [] { return !stopRequested; }, Wait, Now};
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = RunZelctl(args, io);
    std::cout.flush();
    return status;
}

// zelctl as a library: the words of one command line in, text on two
// streams and an exit status out. The program's main only adds the real
// streams, signals and clock.
#ifndef ZEL_ZELCTL_ZELCTL_H
#define ZEL_ZELCTL_ZELCTL_H

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

enum {
    ZELCTL_OK = 0,
    ZELCTL_DEVICE_FAILED = 1, // a device or a transfer failed
    ZELCTL_USAGE = 2,         // the command line asks for something impossible
    ZELCTL_NOT_CONNECTED = 3, // the named controller is not connected
    ZELCTL_SIGNALLED = 128    // + the signal's number: stopped by SIGINT (130) or SIGTERM (143)
};

struct ZelctlIo {
    std::ostream &out;
    std::ostream &err;
    // `watch` goes on while this answers true; asked before every tick.
    std::function<bool()> keepWatching;
    // Waits between two ticks of `watch`.
    std::function<void(int milliseconds)> wait;
    // The watch lines' time stamp, e.g. "2026-01-31T12:00:00.250Z".
    std::function<std::string()> now;
};

// `args` are the words after the program's name.
int RunZelctl(const std::vector<std::string> &args, ZelctlIo &io);

#endif

// A service follows its settings file while it runs, as the window does: a
// cheap look at the file's status every quarter second, and a read
// (settings_reload) only when that changed, or every ten seconds in case a
// change kept the size and the time stamp. A file that stops loading is
// logged once; the last settings that loaded stay.
#ifndef ZEL_HEADLESS_SETTINGS_WATCH_H
#define ZEL_HEADLESS_SETTINGS_WATCH_H

#include <sys/stat.h>

#include <chrono>

class SettingsWatch {
public:
    using Clock = std::chrono::steady_clock;

    SettingsWatch();
    // True when the settings were read again and differ from before.
    bool Check();
    Clock::time_point NextCheck() const { return nextCheck; }

private:
    bool StatusChanged();

    Clock::time_point nextCheck;
    Clock::time_point nextRead;
    struct stat last = {};
    bool present = false;
};

#endif

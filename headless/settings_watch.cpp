// The settings file's status looked at, and the file read when it changed.
#include "settings_watch.h"

#include <string>

#include "device_settings.h"
#include "service_log.h"

namespace {

constexpr std::chrono::milliseconds kLook{250};
constexpr std::chrono::seconds kRead{10};

} // namespace

SettingsWatch::SettingsWatch()
{
    StatusChanged(); // the status of the file as loaded
    nextCheck = Clock::now() + kLook;
    nextRead = Clock::now() + kRead;
}

bool SettingsWatch::StatusChanged()
{
    const char *path = settings_file_path();
    struct stat now = {};
    const bool exists = path && stat(path, &now) == 0;
    const bool changed =
        exists != present ||
        (exists && (now.st_ino != last.st_ino || now.st_dev != last.st_dev ||
                    now.st_size != last.st_size || now.st_mtim.tv_sec != last.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != last.st_mtim.tv_nsec ||
                    now.st_ctim.tv_nsec != last.st_ctim.tv_nsec));
    present = exists;
    last = now;
    return changed;
}

bool SettingsWatch::Check()
{
    const Clock::time_point now = Clock::now();
    if (now < nextCheck)
        return false;
    nextCheck = now + kLook;
    const bool due = now >= nextRead;
    if (!StatusChanged() && !due)
        return false;
    nextRead = now + kRead;
    switch (settings_reload()) {
    case SETTINGS_RELOADED:
        LogInfo(std::string("settings file ") + settings_file_path() + " read again");
        return true;
    case SETTINGS_NOT_RELOADED: {
        const int line = settings_error_line();
        LogWarning(std::string("settings file ") + settings_file_path() + " no longer loads (" +
                   (settings_error_text() ? settings_error_text() : "unreadable") +
                   (line > 0 ? ", line " + std::to_string(line) : std::string()) +
                   "): the last settings that loaded stay");
        return false;
    }
    case SETTINGS_BEING_WRITTEN:
        // Another program is still writing it in place: read it again once
        // it may have settled, whatever its status says then.
        nextCheck = now + std::chrono::milliseconds(settings_settle_wait_ms());
        nextRead = nextCheck;
        return false;
    case SETTINGS_UNCHANGED:
        break;
    }
    return false;
}

// The one rule that finds the settings file; see settings_location.h.
#include "settings_location.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFileName[] = "vevezuveru.rc";
const char kFolderName[] = "zel-monitor";

// "$XDG_CONFIG_HOME", else "$HOME/.config", else the account's home from
// the password database (a service started without HOME); "" without any.
std::string UserConfigFolder()
{
    const char *config = getenv("XDG_CONFIG_HOME");
    // The base directory rules: a relative path is to be ignored.
    if (config && config[0] == '/')
        return config;
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd *account = getpwuid(getuid());
        home = account && account->pw_dir && account->pw_dir[0] == '/' ? account->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.config" : "";
}

} // namespace

SettingsLocation LocateSettingsFile(const std::string &named)
{
    SettingsLocation found;
    if (!named.empty()) {
        found.path = named;
        found.source = SettingsLocation::NAMED;
        return found;
    }
    struct stat info;
    const std::string folder = UserConfigFolder();
    if (lstat(kFileName, &info) == 0 || folder.empty()) {
        found.path = kFileName;
        found.source = SettingsLocation::WORKING_FOLDER;
        return found;
    }
    found.path = folder + "/" + kFolderName + "/" + kFileName;
    found.source = SettingsLocation::USER_FOLDER;
    found.makeFolder = true;
    return found;
}

const char *SettingsSourceText(SettingsLocation::Source source)
{
    switch (source) {
    case SettingsLocation::NAMED:
        return "named explicitly";
    case SettingsLocation::WORKING_FOLDER:
        return "in the working folder";
    case SettingsLocation::USER_FOLDER:
        return "the user's settings file";
    }
    return "";
}

// Loading a service's settings file, with what it tells the log.
#include "service_settings.h"

#include "device_settings.h"
#include "service_log.h"

bool LoadServiceSettings(const std::string &path)
{
    const char *settingsPath = path.empty() ? nullptr : path.c_str();
    if (!settings_load(settingsPath) && settings_file_unusable()) {
        LogError(std::string("settings file ") + settings_file_path() + ": " +
                 settings_error_text());
        return false;
    }
    if (settings_error_text())
        LogWarning(std::string("settings file ") + (settingsPath ? settingsPath : "vevezuveru.rc") +
                   " not read (missing or stopped at an error): default names");
    return true;
}

// Loading a service's settings file, with what it tells the log.
#include "service_settings.h"

#include "device_settings.h"
#include "service_log.h"

// Opens the settings file and turns the result into log lines: a refused or unusable file gives an
// error and false, a partly read one a warning but still true, with the file in use logged last.
bool LoadServiceSettings(const std::string &path)
{
    std::string problem;
    const settings_open_result opened = settings_open(path.c_str(), &problem);
    if (opened == SETTINGS_OPEN_REFUSED || settings_file_unusable()) {
        LogError(problem.empty()
                     ? "settings file " + settings_file_description() + " cannot be used"
                     : problem);
        return false;
    }
    if (opened == SETTINGS_OPEN_PARTLY)
        LogWarning(problem + " (the names before it are used)");
    LogInfo("settings file " + settings_file_description());
    return true;
}

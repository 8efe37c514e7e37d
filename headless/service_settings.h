// The settings file of a service, found and loaded at its start.
#ifndef ZEL_HEADLESS_SERVICE_SETTINGS_H
#define ZEL_HEADLESS_SERVICE_SETTINGS_H

#include <string>

// Finds the settings file by the one rule every program keeps (`path`: the
// file the configuration names, "" for none) and loads it, logging which
// file it uses. False, logged, when a file named explicitly is missing, is
// not a regular file or stops at an error: the service refuses to start. A
// default file that stops at an error is logged and the names before the
// error are used (the file is followed, so a fix is taken up live).
bool LoadServiceSettings(const std::string &path);

#endif

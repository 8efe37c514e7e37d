// The settings file of a service, loaded at its start.
#ifndef ZEL_HEADLESS_SERVICE_SETTINGS_H
#define ZEL_HEADLESS_SERVICE_SETTINGS_H

#include <string>

// Loads the file `path` ("" for the default one). False, logged, when the
// path names something that is not a file: the service refuses to start. A
// file that is missing or stops at an error is logged and the service runs
// on the default names (the file is followed, so a fix is taken up live).
bool LoadServiceSettings(const std::string &path);

#endif

// Where every program (the window, zelctl, the MQTT bridge, the web server)
// finds the settings file, by one rule:
//   1. the file named on the command line or in a service's configuration;
//   2. else "vevezuveru.rc" in the working folder, when it exists (the
//      window's own default of old);
//   3. else the user's file, "$XDG_CONFIG_HOME/zel-monitor/vevezuveru.rc"
//      ("~/.config" when XDG_CONFIG_HOME is unset or not an absolute path),
//      where the window also makes a new one, folder and all.
// A file named explicitly must be usable: one that does not exist, is not a
// regular file or stops at an error is the program's error to report (each
// says how). A default file that is missing is normal and nothing is said.
#ifndef ZEL_SETTINGS_SETTINGS_LOCATION_H
#define ZEL_SETTINGS_SETTINGS_LOCATION_H

#include <string>

struct SettingsLocation {
    enum Source { NAMED, WORKING_FOLDER, USER_FOLDER };
    std::string path;
    Source source = NAMED;
    // A save may make the missing folders of the path (the user's folder).
    bool makeFolder = false;
};

// The file by the rule above; `named` is the explicit path, "" for none.
SettingsLocation LocateSettingsFile(const std::string &named);

// How the file was chosen, for a program's "settings file: PATH (...)" line.
const char *SettingsSourceText(SettingsLocation::Source source);

#endif

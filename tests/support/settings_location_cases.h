// The rule that every program follows to find its settings file, as a table
// of cases that each program's start is run against: the file named, the
// working folder's vevezuveru.rc, the user's under XDG_CONFIG_HOME, none;
// a named file that is missing, a folder, or stops at a mistake.
#ifndef ZEL_TESTS_SETTINGS_LOCATION_CASES_H
#define ZEL_TESTS_SETTINGS_LOCATION_CASES_H

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

struct settings_location_case {
    const char *what;
    const char *named; // the file named in the configuration, or ""
    // Files made first: "cwd" (the working folder's vevezuveru.rc), "xdg"
    // (the user's), "named" (the named file), "folder" (a folder in the
    // named file's place), "broken" (a named file that stops at line 2).
    const char *files;
    bool starts;          // false: refused at start with status 2
    const char *expected; // in the log; FOLDER stands for the case's folder
};

inline const settings_location_case kSettingsLocationCases[] = {
    {"named file", "mine.rc", "named cwd xdg", true,
     "settings file FOLDER/mine.rc (named explicitly)"},
    {"the working folder's", "", "cwd xdg", true,
     "settings file vevezuveru.rc (in the working folder)"},
    {"the user's", "", "xdg", true,
     "settings file FOLDER/config/zel-monitor/vevezuveru.rc (the user's settings file)"},
    {"none", "", "", true,
     "settings file FOLDER/config/zel-monitor/vevezuveru.rc (the user's settings file)"},
    {"named file missing", "mine.rc", "cwd", false, "settings file FOLDER/mine.rc: does not exist"},
    {"named folder", "mine.rc", "folder", false,
     "settings file FOLDER/mine.rc: couldn't open the file (Is a directory)"},
    {"named file stops at a mistake", "mine.rc", "broken", false,
     "settings file FOLDER/mine.rc, line 2: invalid header syntax"},
};

// Makes the case's files in `folder` and points XDG_CONFIG_HOME into it.
inline void MakeSettingsLocationCase(const settings_location_case &c, const std::string &folder)
{
    const std::string files = std::string(" ") + c.files + " ";
    auto has = [&files](const char *what) {
        return files.find(std::string(" ") + what + " ") != std::string::npos;
    };
    const std::string text = "[Device 2a]\nName = Pump room\n";
    if (has("cwd"))
        std::ofstream(folder + "/vevezuveru.rc") << text;
    mkdir((folder + "/config").c_str(), 0700);
    if (has("xdg")) {
        mkdir((folder + "/config/zel-monitor").c_str(), 0700);
        std::ofstream(folder + "/config/zel-monitor/vevezuveru.rc") << text;
    }
    if (has("named"))
        std::ofstream(folder + "/" + c.named) << text;
    if (has("folder"))
        mkdir((folder + "/" + c.named).c_str(), 0700);
    if (has("broken"))
        std::ofstream(folder + "/" + c.named) << "[Device 2a]\n[Device 2b\n";
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
}

inline std::string SettingsLocationExpected(const settings_location_case &c,
                                            const std::string &folder)
{
    std::string text = c.expected;
    const size_t at = text.find("FOLDER");
    if (at != std::string::npos)
        text.replace(at, 6, folder);
    return text;
}

// Keeps XDG_CONFIG_HOME as it was when made and puts it back when gone,
// whatever the cases set in between.
class KeptXdgConfigHome {
public:
    KeptXdgConfigHome() : was(getenv("XDG_CONFIG_HOME") != nullptr)
    {
        if (was)
            value = getenv("XDG_CONFIG_HOME");
    }
    ~KeptXdgConfigHome()
    {
        if (was)
            setenv("XDG_CONFIG_HOME", value.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    KeptXdgConfigHome(const KeptXdgConfigHome &) = delete;
    KeptXdgConfigHome &operator=(const KeptXdgConfigHome &) = delete;

private:
    bool was;
    std::string value;
};

#endif

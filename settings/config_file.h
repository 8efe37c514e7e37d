// The configuration files of the programs that run as services (the MQTT
// bridge, the web server): "[section]" headers and "key = value" lines, '#'
// or ';' at the start of a line for comments. A value is the rest of the
// line, trimmed, so a password may hold '#' or spaces inside it. Section and
// key names are case-blind. Unknown sections, a key before any section, a
// key given twice and a line of any other form are errors; which keys exist
// and what their values may be is the program's to say.
#ifndef ZEL_SETTINGS_CONFIG_FILE_H
#define ZEL_SETTINGS_CONFIG_FILE_H

#include <functional>
#include <string>
#include <vector>

struct ConfigEntry {
    std::string section; // lower case
    std::string key;     // lower case
    std::string value;   // trimmed
    std::string where;   // "FILE:LINE: ", to start a message about this line
};

// Takes one entry; false (with `error` set, starting with entry.where)
// refuses it and ends the reading.
using ConfigEntryTaker = std::function<bool(const ConfigEntry &entry, std::string &error)>;

// Reads the file at `path` and gives `take` each entry in the order of the
// file. Only a regular file is read: a folder, a pipe or a device is refused
// at once (a pipe is opened without waiting for a writer). False with
// `error` set when the file cannot be read or a line is refused.
bool ReadConfigFile(const std::string &path, const std::vector<std::string> &sections,
                    const ConfigEntryTaker &take, std::string &error);

// Whether the file at `path`, which holds `secret` ("the password hash"),
// is safe from other users' changes: owned by root or by this process's user
// and writable by no one else. Else false, with `error` saying why and what
// to do.
bool ConfigFileGuarded(const std::string &path, const std::string &secret, std::string &error);

// Values as both programs spell them.
std::string ConfigTrim(const std::string &text);
std::string ConfigLower(std::string text);
// Decimal digits only, from `low` to `high`.
bool ParseConfigInt(const std::string &text, int low, int high, int &value);
// true/false, yes/no, on/off, 1/0 (any case).
bool ParseConfigBool(const std::string &text, bool &value);

#endif

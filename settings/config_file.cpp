// Reading a service's configuration file: the file itself, then its lines.
#include "config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

namespace {

// Appends the file's bytes to `text` and returns true at its end. Each failure after the open
// closes the descriptor, and `error` starts with the path. The message is built before close(),
// which may change errno.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &error)
{
    // With O_NONBLOCK, opening a pipe that has no writer returns at once instead of waiting, so
    // the type check below can refuse it. O_CLOEXEC keeps the descriptor out of programs started
    // by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot be opened (" + strerror(errno) + ")";
        return false;
    }
    struct stat info;
    // Asks about the open descriptor and not the path, so the type checked is that of the very
    // file read below, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        error = path + ": cannot be read (" + strerror(errno) + ")";
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + (S_ISDIR(info.st_mode) ? ": is a folder, not a configuration file"
                                              : ": is not a regular file");
        close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal arrived before any byte was read, which is no failure, so the read is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": cannot be read (" + strerror(errno) + ")";
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Lists the names for an error message: "a" and "b" give "[a], [b]".
std::string KnownSections(const std::vector<std::string> &sections)
{
    std::string known;
    for (const std::string &section : sections)
        known += (known.empty() ? "[" : ", [") + section + "]";
    return known;
}

} // namespace

// The file is read to its end before the first line is parsed, so a read error hands `take`
// nothing. A refused line is different: the entries before it have already been taken.
bool ReadConfigFile(const std::string &path, const std::vector<std::string> &sections,
                    const ConfigEntryTaker &take, std::string &error)
{
    std::string text;
    if (!ReadWholeFile(path, text, error))
        return false;
    std::istringstream in(text);
    // One entry serves the whole loop, so the section set by a header holds for the lines after it
    // until the next header.
    ConfigEntry entry;
    std::set<std::string> seen;
    std::string raw;
    // Counts blank and comment lines too, so the number in `where` is the line's place in the
    // file, from 1.
    for (int number = 1; std::getline(in, raw); ++number) {
        entry.where = path + ":" + std::to_string(number) + ": ";
        const std::string line = ConfigTrim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                error = entry.where + "a section header ends with ']'";
                return false;
            }
            // A lone "[" has failed the check above, so the line has at least two characters here.
            // "[ Web ]" becomes "web".
            entry.section = ConfigLower(ConfigTrim(line.substr(1, line.size() - 2)));
            bool known = false;
            // The name read is in lower case, so an entry of `sections` matches only if it is
            // written in lower case.
            for (const std::string &section : sections)
                known = known || section == entry.section;
            if (!known) {
                error = entry.where + "unknown section [" + entry.section +
                        "] (known: " + KnownSections(sections) + ")";
                return false;
            }
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = entry.where + "expected \"key = value\"";
            return false;
        }
        entry.key = ConfigLower(ConfigTrim(line.substr(0, equals)));
        // The split is at the first '=', so "key = a=b" gives the value "a=b". "key =" gives an
        // empty value, which is passed on for `take` to judge.
        entry.value = ConfigTrim(line.substr(equals + 1));
        if (entry.section.empty()) {
            error = entry.where + "\"" + entry.key + "\" comes before any section";
            return false;
        }
        // The set lasts for the whole file, so a key repeated under a second header of the same
        // section is refused too, as are "Port" and "port".
        if (!seen.insert(entry.section + "." + entry.key).second) {
            error = entry.where + "\"" + entry.key + "\" is given twice in [" + entry.section + "]";
            return false;
        }
        if (!take(entry, error))
            return false;
    }
    return true;
}

// '\r' counts as blank because getline leaves it at the end of each line of a file with CRLF line
// ends. Text of blanks alone gives "".
std::string ConfigTrim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Changes only A to Z; other bytes stay as they are, whatever the locale.
std::string ConfigLower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Nine digits make at most 999999999, which fits an int, so neither strtol nor the cast can
// overflow. Leading zeros count towards the nine. A sign is refused like any other character, and
// `value` is left alone on failure.
bool ParseConfigInt(const std::string &text, int low, int high, int &value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    const long number = strtol(text.c_str(), nullptr, 10);
    if (number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

// An unknown word returns false and leaves `value` as it was, so a default set beforehand
// survives.
bool ParseConfigBool(const std::string &text, bool &value)
{
    const std::string v = ConfigLower(text);
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        value = true;
    else if (v == "false" || v == "no" || v == "off" || v == "0")
        value = false;
    else
        return false;
    return true;
}

bool ConfigFileGuarded(const std::string &path, const std::string &secret, std::string &error)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return true; // reading it has already said what is wrong
    // Only write permission counts here: mode 640 passes, 660 is refused.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        error = path + " holds " + secret + " and other users can change it (chmod 600 or 640)";
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        error = path + " holds " + secret +
                " and belongs to another user, who can change it (chown it to this user or root)";
        return false;
    }
    return true;
}

// The command line of zel-monitor and zel-monitor-demo: --help, --version,
// --log-dir, --poll-ms, --history-days and the optional settings file. It is read before the
// toolkit starts, so help and version work without a display.
#ifndef ZEL_GUI_COMMAND_LINE_H
#define ZEL_GUI_COMMAND_LINE_H

#include <iosfwd>
#include <optional>
#include <string>

struct ZelCommandLine {
    // The name the program was started by, without its folder.
    std::string program;
    // False when the program is to end at once with exitStatus: 0 after
    // --help or --version, 2 after a refused argument.
    bool run = true;
    int exitStatus = 0;
    // The first argument that is not an option; further ones are ignored.
    std::optional<std::string> settingsPath;
    // --log-dir DIR: the folder of the daily CSV log files.
    std::optional<std::string> logDir;
    // --poll-ms N: milliseconds between two polls of each controller.
    int pollMs = 200;
    // --history-days N: days of five-minute buckets kept in the history
    // file; 0: no file, the history of this run only.
    int historyDays = 365;
};

// `summary` is the first line of the help. Help and version go to `out`; a
// refusal goes to `err` with the usage. An argument that starts with "-" and
// is not an option is refused, unless it follows "--".
ZelCommandLine ParseZelCommandLine(int argc, char **argv, const char *summary, std::ostream &out,
                                   std::ostream &err);

#endif

#include "command_line.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <vector>

#include "zel_version.h"

namespace {

std::string ProgramName(int argc, char **argv)
{
    if (argc < 1 || !argv[0] || !*argv[0])
        return "zel-monitor";
    const std::string path = argv[0];
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ZelCommandLine ParseZelCommandLine(int argc, char **argv, const char *summary, std::ostream &out,
                                   std::ostream &err)
{
    const std::string program = ProgramName(argc, argv);
    CLI::App app{summary, program};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("-V,--version", program + " " ZEL_VERSION, "print the version and exit");
    std::string path;
    std::string logDir;
    app.add_option(
           "--log-dir", logDir,
           "append what every shown controller reports to one CSV file per controller and day "
           "(UTC) in this folder, made if missing")
        ->type_name("DIR");
    int pollMs = 200;
    app.add_option("--poll-ms", pollMs,
                   "milliseconds between two polls of each controller (default 200); controllers "
                   "sharing a hub that cannot all be read that often are polled evenly slower")
        ->type_name("N")
        ->check(CLI::Range(20, 60000));
    int historyDays = 365;
    app.add_option("--history-days", historyDays,
                   "days of history kept on disk in the user's state folder (default 365); 0 "
                   "keeps only what this run polls, in memory")
        ->type_name("N")
        ->check(CLI::Range(0, 36500));
    app.add_option(
        "settings-file", path,
        "the settings file to read and write (default: vevezuveru.rc in the working folder)");
    // Further arguments were always ignored; they stay so, out of the help.
    std::vector<std::string> ignored;
    app.add_option("ignored", ignored)->group("");
    app.footer(
        "A settings file whose name starts with \"-\" follows \"--\" or is given as ./NAME.");

    ZelCommandLine result;
    result.program = program;
    std::string refusal;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) { // --help or --version
            app.exit(error, out, err);
            result.run = false;
            return result;
        }
        refusal = error.what();
    }
    // An empty folder would put the files in the root folder.
    if (refusal.empty() && app.count("--log-dir") > 0 && logDir.empty())
        refusal = "--log-dir needs a folder";
    // CLI11 takes "-" and "-5" for values. Apart from the options and
    // their values, any argument before "--" that starts with "-" is refused.
    for (int i = 1; refusal.empty() && i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log-dir" || arg == "--poll-ms" || arg == "--history-days")
            ++i;
        else if (arg.rfind("--log-dir=", 0) != 0 && arg.rfind("--poll-ms=", 0) != 0 &&
                 arg.rfind("--history-days=", 0) != 0 && arg[0] == '-')
            refusal = "The following argument was not expected: " + arg;
    }
    if (!refusal.empty()) {
        err << program << ": " << refusal << "\n\n" << app.help();
        result.run = false;
        result.exitStatus = 2;
        return result;
    }
    if (app.count("settings-file") > 0)
        result.settingsPath = path;
    if (app.count("--log-dir") > 0)
        result.logDir = logDir;
    result.pollMs = pollMs;
    result.historyDays = historyDays;
    return result;
}

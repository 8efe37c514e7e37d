// The command line: subcommands and options (CLI11), the settings file, and
// one place that turns every failure into its message and exit status.
#include <algorithm>
#include <ostream>

#include <CLI/CLI.hpp>

#include "command_error.h"
#include "commands.h"
#include "device_settings.h"
#include "zel_devlist.h"
#include "zel_version.h"
#include "zelctl.h"

namespace {

// Turns the argument list into one subcommand call and an exit status. RunZelctl declares the
// subcommands with CLI11, which writes parsed values straight into local variables; it then checks
// the first word, parses, opens the settings file and runs the subcommand that was parsed. Each
// stage can end the run: parsing and settings with the usage status, a command with the status its
// CommandError carries. The settings are opened before the command runs, so a refused file stops
// the program before a controller is touched.
struct Settings {
    std::string path; // empty: found as every program finds it
    bool verbose = false;
};

// --json, --settings and --verbose belong to every subcommand, so each one's --help lists them.
void AddCommonOptions(CLI::App *command, bool *json, Settings *settings)
{
    // CLI11 keeps these pointers and writes through them during parse, so `json` and `settings`
    // must outlive the CLI::App. The subcommands can share them because only one subcommand is
    // accepted per run.
    command->add_flag("--json", *json, "Print JSON (watch: one JSON document per line)");
    command->add_option("--settings", settings->path,
                        "Settings file for names (default: vevezuveru.rc in the working folder "
                        "if there is one, else ~/.config/zel-monitor/vevezuveru.rc); only read, "
                        "never written");
    command->add_flag("--verbose", settings->verbose,
                      "Say which settings file is used (on stderr)");
}

} // namespace

int RunZelctl(const std::vector<std::string> &args, ZelctlIo &io)
{
    CLI::App app{"Reads and switches ZEL0xx USB switch controllers.", "zelctl"};
    app.set_version_flag("--version", std::string("zelctl ") + ZEL_VERSION);
    // Exactly one subcommand must be given, which the dispatch at the end relies on.
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 a device or transfer failed, 2 usage error, "
               "3 the named controller is not connected.\n"
               "ID is a device id in hex as `zelctl list` shows it, or a connection path.");

    bool json = false;
    Settings settings;
    std::string device;

    CLI::App *list = app.add_subcommand("list", "List every controller found, and the ids "
                                                "the settings always show but are absent");
    AddCommonOptions(list, &json, &settings);

    CLI::App *show = app.add_subcommand("show", "Show output and input lines, counters and "
                                                "1-Wire sensors of one controller");
    show->add_option("ID", device, "Device id or connection path")->required();
    AddCommonOptions(show, &json, &settings);

    std::vector<std::string> assignments;
    CLI::App *set = app.add_subcommand("set", "Switch output lines and print the state the "
                                              "controller confirms");
    set->add_option("ID", device, "Device id or connection path")->required();
    // A vector option takes several words, so `set ID 0=on 3=toggle` gives two assignments; what
    // each of them means is left to SetCommand.
    set->add_option("LINE=STATE", assignments,
                    "LINE is a line number (0-11) or a line name; STATE is on, off or toggle")
        ->required();
    AddCommonOptions(set, &json, &settings);

    std::vector<std::string> watched;
    int interval = ZEL_POLL_INTERVAL_MS;
    CLI::App *watch = app.add_subcommand("watch", "Print one line per change until interrupted");
    // Not required, so `watched` stays empty when no ID is given, and WatchCommand receives the
    // empty list.
    watch->add_option("ID", watched, "Device ids or connection paths (default: every controller)");
    // Two spellings of one option. The range is checked while parsing, so 9 ends with the usage
    // status before the settings file is opened; 10 passes.
    watch
        ->add_option("--poll-ms,--interval", interval,
                     "Milliseconds between two polls of each controller (default 200); controllers "
                     "sharing a hub that cannot all be read that often are polled evenly slower")
        ->check(CLI::Range(10, 3600000));
    AddCommonOptions(watch, &json, &settings);

    // Only texts and switches are collected here; ConfigCommand reads the keys and values and
    // refuses --hardware without --yes-i-know.
    ConfigOptions config;
    CLI::App *configure = app.add_subcommand(
        "config", "Show the user and hardware configuration and the reaction registers, "
                  "or change them");
    configure->add_option("ID", device, "Device id or connection path")->required();
    configure->add_option("--user", config.user,
                          "Change the user configuration: FLAG=on|off and delay=0-255, "
                          "comma-separated");
    configure->add_option("--register", config.registers,
                          "Change reaction register N (0-7): N:FLAG=on|off,on-action=HEX,"
                          "off-action=HEX");
    configure->add_option("--hardware", config.hardware,
                          "Change the hardware configuration (needs --yes-i-know): "
                          "slot0=KIND,slot1=KIND,tact-length=0-65535");
    configure->add_flag("--yes-i-know", config.yesIKnow, "Confirm a hardware configuration write");
    CLI::Option *setId =
        configure->add_option("--set-id", config.newId, "Give the controller a new id (hex)");
    configure->add_flag("--save-eeprom", config.saveEeprom, "Save the configuration to the EEPROM");
    configure->add_flag("--restore-eeprom", config.restoreEeprom,
                        "Restore the configuration from the EEPROM first");
    configure->add_flag("--factory-defaults", config.factoryDefaults,
                        "Restore the factory defaults first");
    AddCommonOptions(configure, &json, &settings);

    // A first word that is no option and no subcommand is named as such,
    // not reported as a missing subcommand.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        std::string names;
        bool known = false;
        // The empty filter makes CLI11 return every declared subcommand rather than the parsed
        // ones, of which there are none yet.
        for (const CLI::App *command : app.get_subcommands({})) {
            known = known || command->get_name() == args[0];
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            io.err << "zelctl: unknown subcommand '" << args[0] << "' (subcommands: " << names
                   << ")\n";
            return ZELCTL_USAGE;
        }
    }
    try {
        // This overload of CLI11's parse expects the words last first and uses up the vector it is
        // given, hence the reversed copy.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here as exceptions too: exit prints their text to `out` and
        // returns 0. For real errors it prints to `err`, and CLI11's own nonzero codes are folded
        // into ZELCTL_USAGE, so the statuses stay those the footer lists.
        const int status = app.exit(e, io.out, io.err);
        return status == 0 ? ZELCTL_OK : ZELCTL_USAGE;
    }
    // Tells an empty --set-id text from no --set-id at all, since `newId` is empty in both cases;
    // ConfigCommand refuses the first.
    config.newIdGiven = setId->count() > 0;

    // Names only. A file named with --settings must load; a default file
    // that is missing gives the default names, one that stopped at an
    // error the names read up to there; a folder or a pipe is no settings
    // file at all.
    std::string settingsProblem;
    const settings_open_result opened = settings_open(settings.path.c_str(), &settingsProblem);
    if (opened == SETTINGS_OPEN_REFUSED || settings_file_unusable()) {
        io.err << "zelctl: " << settingsProblem << '\n';
        return ZELCTL_USAGE;
    }
    if (opened == SETTINGS_OPEN_PARTLY)
        io.err << "zelctl: warning: " << settingsProblem << " (the names before it are used)\n";
    if (settings.verbose)
        io.err << "zelctl: settings file " << settings_file_description() << '\n';
    try {
        if (list->parsed())
            return ListCommand(json, io);
        if (show->parsed())
            return ShowCommand(device, json, io);
        if (set->parsed())
            return SetCommand(device, assignments, json, io);
        if (watch->parsed())
            return WatchCommand(watched, interval, json, io);
        // Needs no test of its own: with exactly one subcommand required, config is the one left.
        return ConfigCommand(device, config, json, io);
    } catch (const CommandError &e) {
        // Only CommandError becomes a message and a status here; an exception of another type
        // leaves this function.
        io.err << "zelctl: " << e.what() << '\n';
        return e.status;
    }
}

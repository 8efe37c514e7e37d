// zel-mqtt: the bridge between the ZEL0xx controllers on this computer and
// an MQTT broker. Runs in the foreground until SIGTERM or SIGINT; logs to
// stderr. Exit status: 0 after a stop, 1 a setup the broker can never
// accept, 2 a bad command line or configuration. Built a second time as
// zel-mqtt-demo, on the demo's simulated controllers.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include <CLI/CLI.hpp>

#include "bridge.h"
#include "config_file.h"
#include "service_log.h"
#include "service_settings.h"
#include "stop_signals.h"
#include "zel_version.h"
#ifdef ZEL_MQTT_DEMO
#include "demo_controllers.h"
#define PROGRAM_NAME "zel-mqtt-demo"
#else
#define PROGRAM_NAME "zel-mqtt"
#endif

namespace {

// Settings come in layers: the defaults in BridgeConfig, then the file, then the command line.
// Keep that order, since each layer overwrites the one before.
int Run(int argc, char **argv)
{
    SetLogProgram("zel-mqtt"); // the demo logs under the same name
    CLI::App app{
        "Publishes the ZEL0xx controllers of this computer to an MQTT broker, with Home Assistant "
        "discovery, and switches their outputs on command.",
        PROGRAM_NAME};
    std::string configPath, broker, prefix;
    app.add_option("--config", configPath, "Configuration file (INI; see zel-mqtt.conf.example)");
    app.add_option("--broker", broker,
                   "Broker as HOST:PORT, over the file's [broker] host and port");
    app.add_option("--prefix", prefix, "Topic prefix, over the file's [bridge] prefix");
    int pollMs = 0;
    app.add_option("--poll-ms", pollMs,
                   "Milliseconds between two polls of each controller, over the file's [bridge] "
                   "poll_interval_ms")
        ->check(CLI::Range(20, 60000));
    app.set_version_flag("--version", PROGRAM_NAME " " ZEL_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help and --version too, and exit() prints the text and gives 0 for
        // those. Its other codes, such as the one for --poll-ms 10 (below the range of 20), all
        // become 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    BridgeConfig config;
    std::string error;
    if (!configPath.empty() && !LoadBridgeConfig(configPath, config, error)) {
        LogError(error);
        return 2;
    }
    if (!broker.empty() &&
        !ParseBrokerAddress(broker, config.broker.host, config.broker.port, error)) {
        LogError(error);
        return 2;
    }
    // Counted rather than tested for emptiness, so that --prefix "" is refused instead of passing
    // for an option left out.
    if (app.count("--prefix") > 0) {
        if (prefix.empty()) {
            LogError("--prefix: an empty prefix is no topic prefix (leave --prefix out for the "
                     "file's or \"zel\")");
            return 2;
        }
        config.prefix = prefix;
    }
    // Without the count, the initial 0 of pollMs would replace the interval from the file.
    if (app.count("--poll-ms") > 0)
        config.pollMs = pollMs;
    // Runs after the overrides, so that it works on the final values. Its error names the file
    // only when one was given.
    if (!FinishBridgeConfig(config, error)) {
        LogError((configPath.empty() ? "" : configPath + ": ") + error);
        return 2;
    }
    if (!config.broker.password.empty() && !configPath.empty() &&
        !ConfigFileGuarded(configPath, "the broker password", error)) {
        LogError(error);
        return 2;
    }
    struct stat info;
    // Mode 0644 has the read bit for others and is warned about, 0640 has not. This only warns,
    // and a file that stat cannot read is passed over.
    if (!config.broker.password.empty() && stat(configPath.c_str(), &info) == 0 &&
        (info.st_mode & S_IROTH))
        LogWarning(configPath +
                   " holds the broker password and every user can read it (chmod 600 or 640)");

    if (!LoadServiceSettings(config.settingsPath))
        return 2;

    // Comes before the bridge starts, so the handling is in place by the time RunUntil watches
    // StopRequested().
    InstallStopSignals();
#ifdef ZEL_MQTT_DEMO
    // Declared before the bridge because locals are destroyed in reverse order: the simulated
    // controllers outlast the Bridge that uses them.
    const zeldemo::DemoControllersRunning demo;
#endif
    Bridge bridge(config);
    if (!bridge.Start(error)) {
        LogError(error);
        return 1;
    }
    bridge.RunUntil(StopRequested());
    bridge.Stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return RunService(Run, argc, argv);
}

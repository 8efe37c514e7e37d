// zel-web: the ZEL0xx controllers of this computer on a page for any
// browser. Runs in the foreground until SIGTERM or SIGINT; logs to stderr.
// Exit status: 0 after a stop, 1 when it cannot listen, 2 a bad command line
// or configuration. Built a second time as zel-web-demo, on the demo's
// simulated controllers.
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "password_hash.h"
#include "web_config.h"
#include "service_log.h"
#include "history_path.h"
#include "service_settings.h"
#include "web_server.h"
#include "web_service.h"
#include "stop_signals.h"
#include "zel_version.h"
#ifdef ZEL_WEB_DEMO
#include "demo_controllers.h"
#define PROGRAM_NAME "zel-web-demo"
#else
#define PROGRAM_NAME "zel-web"
#endif

namespace {

// One line from standard input, not echoed when it is a terminal.
std::string ReadPassword(const char *prompt)
{
    termios was;
    const bool terminal = isatty(0) && tcgetattr(0, &was) == 0;
    if (terminal) {
        // Quiet first, then the prompt: nothing typed after it is echoed.
        termios quiet = was;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSAFLUSH, &quiet);
        fprintf(stderr, "%s", prompt);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(0, TCSANOW, &was);
        fprintf(stderr, "\n");
    }
    return password;
}

// Typed at a terminal the password is asked twice: a typo seen by no one
// would lock its user out. From a pipe one line is the password.
int PrintHash()
{
    const std::string password = ReadPassword("Password: ");
    if (password.empty()) {
        fprintf(stderr, "zel-web: an empty password guards nothing\n");
        return 2;
    }
    if (isatty(0) && ReadPassword("The same password again: ") != password) {
        fprintf(stderr, "zel-web: the two passwords differ: nothing was made, try again\n");
        return 2;
    }
    const std::string hash = HashPassword(password);
    if (hash.empty()) {
        fprintf(stderr, "zel-web: the random source failed\n");
        return 1;
    }
    printf("password_hash = %s\n", hash.c_str());
    return 0;
}

int Run(int argc, char **argv)
{
    SetLogProgram("zel-web"); // the demo logs under the same name
    CLI::App app{"Shows the ZEL0xx controllers of this computer on a page for any browser and "
                 "switches their "
                 "outputs from it.",
                 PROGRAM_NAME};
    std::string configPath, listen;
    bool hashPassword = false;
    app.add_option("--config", configPath, "Configuration file (INI; see zel-web.conf.example)");
    app.add_option("--listen", listen,
                   "ADDRESS:PORT to listen on, over the file's listen (default 127.0.0.1:8080)");
    app.add_flag(
        "--hash-password", hashPassword,
        "Read a password from standard input and print its password_hash line for the file");
    app.set_version_flag("--version", PROGRAM_NAME " " ZEL_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (hashPassword)
        return PrintHash();

    WebConfig config;
    std::string error, warning;
    if (!configPath.empty() && !LoadWebConfig(configPath, config, error)) {
        LogError(error);
        return 2;
    }
    if (!listen.empty() && !ParseListenAddress(listen, config.host, config.port, error)) {
        LogError("--listen: " + error);
        return 2;
    }
    if (!FinishWebConfig(config, configPath, error, warning)) {
        LogError((configPath.empty() ? "" : configPath + ": ") + error);
        return 2;
    }
    if (!warning.empty())
        LogWarning(warning);

    if (!LoadServiceSettings(config.settingsPath))
        return 2;

    InstallStopSignals();
#ifdef ZEL_WEB_DEMO
    const zeldemo::DemoControllersRunning demo;
#endif
    WebService service(config.pollMs, config.rescanSeconds);
    if (config.historyDays > 0) {
        const std::string historyPath =
            config.historyFile.empty() ? ServiceHistoryPath(PROGRAM_NAME) : config.historyFile;
        if (historyPath.empty())
            LogWarning("no folder for the history file (no STATE_DIRECTORY, XDG_STATE_HOME or "
                       "HOME): the history stays in memory");
        else
            service.StartHistoryFile(historyPath, config.historyDays);
    }
    WebServer server(service, config);
    if (!server.Bind(error)) {
        LogError(error);
        return 1;
    }
    const std::string scheme = config.Tls() ? "https" : "http";
    const std::string host =
        config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
    LogInfo("zel-web " ZEL_VERSION " on " + scheme + "://" + host + ":" +
            std::to_string(server.Port()) + "/" +
            (config.passwordHash.empty() ? " (no password: this computer only)" : " (password)"));
    service.Start();
    std::thread serving([&server] { server.Serve(); });
    service.RunUntil(StopRequested());
    service.Shutdown();
    server.Stop();
    serving.join();
    // The current minute too: a restart continues where this run ended.
    service.FlushHistory();
    LogInfo("stopped");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return RunService(Run, argc, argv);
}

// zel-soak: shakes the whole program for a time or a number of steps, from
// a seed that replays the same run.
//
//   zel-soak [--seed S] [--steps N | --seconds T | --minutes M] [--poll-ms P]
//            [--journal N] [--settings FILE] [--gui-thread]
//   zel-soak --kill-rounds R [--seed S] [--settings FILE]
//
// The second form runs the soak in child processes and kills each with
// SIGKILL at a random moment; after every kill the settings file must load
// completely, keep every key it ever held, and hold at most one temporary
// file of a killed save.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <thread>

#include "device_settings.h"
#include "polling_timer.h"
#include "soak.h"
#include "soak_settings_file.h"
#include "temp_folder.h"
#include "vevezuveru_gui.h"
#include "zel_devlist.h"

namespace soak {

namespace {

// A soak run's exit status when the toolkit cannot start.
constexpr int kNoToolkit = 75;

const Options *running = nullptr;
World *runningWorld = nullptr;
long *runningStep = nullptr;
std::deque<std::string> journal;
// The failure text, kept ready for the watchdog, which may not allocate.
char watchdogText[32768];

std::string Header(const char *why)
{
    std::string text = std::string("\nzel-soak: ") + why + "\n";
    if (running)
        text += "seed " + std::to_string(running->seed) + ", step " +
                std::to_string(runningStep ? *runningStep : 0) + "\nreplay: zel-soak --seed " +
                std::to_string(running->seed) + " --steps " +
                std::to_string((runningStep ? *runningStep : 0) + 1) + "\n";
    text += "last actions:\n";
    for (const std::string &line : journal)
        text += "  " + line + "\n";
    return text;
}

void RefreshWatchdogText()
{
    const std::string text = Header("a step took longer than 120 s (a dialog never answered?)");
    snprintf(watchdogText, sizeof watchdogText, "%s", text.c_str());
}

void OnWatchdog(int)
{
    ssize_t ignored = write(STDERR_FILENO, watchdogText, strlen(watchdogText));
    (void)ignored;
    _exit(1);
}

// The toolkit's assertions fail the run: they mean a control was misused.
void OnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
              const wxString &msg)
{
    Fail("wxWidgets assertion failed at " + file.utf8_string() + ":" + std::to_string(line) +
         " in " + func.utf8_string() + "(): " + cond.utf8_string() + " " + msg.utf8_string());
}

bool ParseArgs(int argc, char **argv, Options &options, int &killRounds)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](double &out) {
            if (!value)
                return false;
            char *end = nullptr;
            out = strtod(value, &end);
            ++i;
            return end != value && *end == '\0';
        };
        double n = 0;
        if (arg == "--seed" && number(n))
            options.seed = static_cast<uint64_t>(n);
        else if (arg == "--steps" && number(n))
            options.steps = static_cast<long>(n);
        else if (arg == "--seconds" && number(n))
            options.seconds = n;
        else if (arg == "--minutes" && number(n))
            options.seconds = n * 60;
        else if (arg == "--poll-ms" && number(n) && n >= 1)
            options.pollMs = static_cast<int>(n);
        else if (arg == "--journal" && number(n))
            options.journalSize = static_cast<int>(n);
        else if (arg == "--kill-rounds" && number(n))
            killRounds = static_cast<int>(n);
        else if (arg == "--gui-thread")
            options.workers = false;
        else if (arg == "--settings" && value)
            options.settingsPath = argv[++i];
        else
            return false;
    }
    return true;
}

// One soak run in this process; returns when the time or the steps are up.
void RunSoak(World &world, char *program)
{
    running = &world.options;
    runningWorld = &world;
    runningStep = &world.step;
    world.random.seed(world.options.seed);
    settings_load(world.options.settingsPath.c_str());
    CheckSettingsFile(world);

    PlugFirstControllers(world);
    world.deviceList = new ZelDevList;
    world.app = new VevEzuveruGui(world.deviceList);
    wxApp::SetInstance(world.app);
    int toolkitArgc = 1;
    char *toolkitArgv[] = {program, nullptr};
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
        fputs("zel-soak: cannot start wxWidgets (is there a display?)\n", stderr);
        _exit(kNoToolkit);
    }
    wxSetAssertHandler(OnAssert);
    wxLog::SetActiveTarget(new wxLogStderr); // until the frame's log window takes over
    InstallPrompts();
    auto *loop = new wxEventLoop;
    wxEventLoopBase::SetActive(loop);
    world.timer = new PollingTimer(world.deviceList, world.options.pollMs);
    world.app->SetPollingTimer(world.timer);
    // ThreadSanitizer starts a thread of its own at the program's first one:
    // it is there before the frame, not one of the frame's.
    std::thread([] {}).join();
    world.threadsBeforeFrame = Threads();
    if (world.options.workers)
        world.timer->RunOnWorkers();
    if (!world.app->CallOnInit())
        Fail("the application did not start");
    world.timer->Start(world.options.pollMs, wxTIMER_CONTINUOUS);
    Note("start: first scan done");

    signal(SIGALRM, OnWatchdog);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (world.step = 0; world.options.steps > 0 ? world.step < world.options.steps
                                                 : elapsed() < world.options.seconds;
         ++world.step) {
        RefreshWatchdogText();
        alarm(120);
        RandomAction(world);
        CheckSettingsFile(world);
        if (world.step % 40 == 39)
            CheckSettled(world, world.Chance(50));
    }
    CheckSettled(world, true);
    alarm(0);
    CloseFrame(world);

    world.timer->Stop();
    RemovePrompts();
    wxTheApp->OnExit();
    wxEventLoopBase::SetActive(nullptr);
    delete loop;
    wxEntryCleanup();
    delete world.timer;
    delete world.deviceList;
    zelsim::Reset();
    fprintf(stderr,
            "zel-soak: passed, seed %llu, %ld steps in %.0f s, %d checks settled, %d restarts\n",
            static_cast<unsigned long long>(world.options.seed), world.step, elapsed(),
            world.settles, world.restarts);
}

// Kills soak runs in child processes at random moments and checks the
// settings file after every kill.
int RunKillRounds(const Options &options, int rounds, char *program)
{
    std::mt19937_64 random(options.seed);
    SettingsLedger ledger;
    int leftovers = 0;
    int toolkitRetries = 0;
    for (int round = 0; round < rounds; ++round) {
        fflush(stderr);
        const std::set<std::string> before = SettingsLedger::Temporaries(options.settingsPath);
        pid_t child = fork();
        if (child < 0) {
            perror("fork");
            return 1;
        }
        if (child == 0) {
            World world;
            world.options = options;
            world.options.seed = options.seed * 1000 + static_cast<uint64_t>(round);
            world.options.steps = 0;
            world.options.seconds = 1e9;
            world.options.saveHeavy = true;
            world.options.leftoverTemporaries = 1;
            RunSoak(world, program);
            _exit(0);
        }
        // Every other round is killed in the middle of a save: as soon as a
        // temporary file of one shows.
        const bool midSave = round % 2 == 1;
        int lifeMs = 300 + static_cast<int>(random() % 4000);
        usleep(static_cast<useconds_t>(lifeMs) * 1000);
        for (int waited = 0; midSave && waited < 20000000; waited += 100) {
            std::set<std::string> now = SettingsLedger::Temporaries(options.settingsPath);
            if (std::any_of(now.begin(), now.end(),
                            [&](const std::string &name) { return !before.count(name); }))
                break;
            usleep(100);
        }
        int status = 0;
        const bool ended = waitpid(child, &status, WNOHANG) == child;
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) == kNoToolkit && toolkitRetries < 3) {
            // A display swamped by other tests may refuse a new client now
            // and then; that says nothing about the settings file.
            fprintf(stderr, "zel-soak: round %d: the toolkit did not start; the round again\n",
                    round);
            ++toolkitRetries;
            --round;
            continue;
        }
        if (ended) {
            fprintf(stderr, "zel-soak: round %d: the soak ended by itself (status %d)\n", round,
                    status);
            return 1;
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        leftovers += static_cast<int>(SettingsLedger::Temporaries(options.settingsPath).size());
        const std::string problem = ledger.Check(options.settingsPath, 1);
        if (!problem.empty()) {
            fprintf(stderr, "zel-soak: after killing round %d (seed %llu) at %d ms: %s\n", round,
                    static_cast<unsigned long long>(options.seed) * 1000 + round, lifeMs,
                    problem.c_str());
            return 1;
        }
    }
    fprintf(stderr,
            "zel-soak: %d kills, the settings file whole after each (%zu keys kept); %d kills "
            "left a save's temporary file, removed by the next save\n",
            rounds, ledger.KeyCount(), leftovers);
    return 0;
}

} // namespace

void Note(const std::string &text)
{
    journal.push_back(text);
    const size_t keep = running ? static_cast<size_t>(std::max(1, running->journalSize)) : 40;
    while (journal.size() > keep)
        journal.pop_front();
}

void Fail(const std::string &reason)
{
    std::string text = Header(("check failed: " + reason).c_str());
    if (runningWorld && runningWorld->app && runningWorld->app->GetDeviceListView()) {
        World *world = runningWorld;
        runningWorld = nullptr; // a failure while describing must not loop
        text += "state:\n" + DescribeState(*world);
    }
    fputs(text.c_str(), stderr);
    fflush(stderr);
    _exit(1);
}

void Check(bool ok, const std::string &what)
{
    if (!ok)
        Fail(what);
}

} // namespace soak

int main(int argc, char **argv)
{
    soak::Options options;
    int killRounds = 0;
    if (!soak::ParseArgs(argc, argv, options, killRounds)) {
        fprintf(stderr,
                "usage: %s [--seed S] [--steps N | --seconds T | --minutes M] [--poll-ms P] "
                "[--journal N] [--settings FILE] [--kill-rounds R] [--gui-thread]\n",
                argv[0]);
        return 2;
    }
    TempFolder folder("zel-soak");
    if (options.settingsPath.empty())
        options.settingsPath = folder / "soak.rc";
    if (killRounds > 0)
        return soak::RunKillRounds(options, killRounds, argv[0]);
    fprintf(stderr, "zel-soak: seed %llu, settings %s\n",
            static_cast<unsigned long long>(options.seed), options.settingsPath.c_str());
    soak::World world;
    world.options = options;
    soak::RunSoak(world, argv[0]);
    return 0;
}

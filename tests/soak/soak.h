// The soak: the real device list, application object and main frame with
// its dialogs on the simulator, driven by seeded random actions while
// invariants are checked. Shared by the driver's parts.
#ifndef ZEL_TESTS_SOAK_SOAK_H
#define ZEL_TESTS_SOAK_SOAK_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "wx_test_env.h"
#include "zel_sim.h"

class PollingTimer;
class VevEzuveruGui;
class ZelDevList;

namespace soak {

struct Options {
    uint64_t seed = 1;
    long steps = 0; // 0: run for `seconds`
    double seconds = 60;
    int pollMs = 50;      // the timer's period; the program's own is 200 ms
    int journalSize = 40; // actions shown when a check fails
    std::string settingsPath;
    // As the shipped program: polls and rescans on worker threads. Without
    // them (--gui-thread) the frame is also closed and started again now and
    // then; with them a device list cannot start its threads twice, so the
    // frame closes only at the end (the kill mode starts the program anew).
    bool workers = true;
    bool saveHeavy = false; // more of the actions that save the settings (the kill mode)
    // Temporary files of saves allowed beside the settings file: in the kill
    // mode, one of the killed run before, until the first save removes it.
    int leftoverTemporaries = 0;
};

// What was done, most recent last; printed with the seed when a check fails.
void Note(const std::string &text);
// Stops the run: prints the reason, the seed and the last actions, exits 1.
[[noreturn]] void Fail(const std::string &reason);
// Fails unless `ok`.
void Check(bool ok, const std::string &what);

// The program under test and the simulated controllers the soak plugged.
struct World {
    Options options;
    std::mt19937_64 random;
    std::vector<zelsim::DeviceRef> controllers; // every one ever plugged
    ZelDevList *deviceList = nullptr;
    VevEzuveruGui *app = nullptr;
    PollingTimer *timer = nullptr;
    long step = 0;
    int settles = 0, restarts = 0;       // for the summary
    std::vector<int> threadsBeforeFrame; // this process's threads before the frame started

    // Random helpers.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(random() % static_cast<uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T> T &Pick(std::vector<T> &items)
    {
        return items[Below(static_cast<int>(items.size()))];
    }
};

// Answers of the modal prompts (wxGetTextFromUser, message boxes, About).
void InstallPrompts();
void RemovePrompts();
// The next text entry gets `text` and OK; "\x1b" answers it with Cancel.
void AnswerNextTextWith(const std::string &text);
// Message boxes seen since the last call.
std::vector<std::string> TakeMessages();

// Runs pending events for `ms` milliseconds.
using wxtest::Pump;

// This process's threads now (their ids).
std::vector<int> Threads();
// Starts the main frame (again) and the polling.
void StartFrame(World &world);
// Closes the main frame as the user would, with whatever dialogs are open,
// and checks that nothing of it is left.
void CloseFrame(World &world);

// One random action.
void RandomAction(World &world);
// Plugs the first controllers.
void PlugFirstControllers(World &world);

// Ends every fault, lets the program catch up and checks that every panel
// shows its controller exactly.
void CheckSettled(World &world, bool afterRescan);
// Checks the settings file: loads completely, keeps every key once written.
void CheckSettingsFile(World &world);
// The controllers, the model's devices and the panels now, for a failure.
std::string DescribeState(World &world);

} // namespace soak

#endif

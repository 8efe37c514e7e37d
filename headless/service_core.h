// The core of a service without a window (zel-mqtt, zel-web): the headless
// device tracker polled on one thread with hot-plug and rescans, the
// settings file followed live, which controllers changed since a front-end
// last looked, one key for each controller, switching an output and
// reading it back, and the log of controllers that cannot be opened. A
// front-end keeps only what is its own (topics and discovery; HTTP and the
// page) and calls all of this from the one thread that owns the model.
#ifndef ZEL_HEADLESS_SERVICE_CORE_H
#define ZEL_HEADLESS_SERVICE_CORE_H

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device_tracker.h"
#include "settings_watch.h"
#include "state_view.h"
#include "unopenable_log.h"

struct SwitchResult {
    enum Outcome {
        DONE,          // sent; `state` is what the controller reports now
        NO_CONTROLLER, // no controller has this key
        NO_LINE,       // the controller has no such line
        INPUT_LINE,    // the line is an input
        NOT_CONNECTED,
        FAILED, // the controller did not take the command
        STOPPED // the program is stopping
    };
    Outcome outcome = STOPPED;
    std::string state; // "on", "off" or "unknown" after DONE and FAILED
    std::string why;   // for the user
};

class ServiceCore : private StateListener {
public:
    using Clock = std::chrono::steady_clock;

    // `rescanSeconds` 0: only lost controllers are looked for. The settings
    // file must be loaded before.
    ServiceCore(int pollMs, int rescanSeconds);
    ~ServiceCore() override;

    // Follows hot-plug and scans; logs how many controllers it found.
    void Start();
    // Does what is due: hot-plug changes, the poll (with the rescans it
    // brings), a look at the settings file.
    void Turn();
    // When the next Turn has something to do.
    Clock::time_point NextDue() const;

    // The views to publish, front to back: every controller followed, and
    // those the settings always show, but none they ignore.
    std::vector<StateView *> Views() const;
    // The views that changed since the last call (the first poll after a
    // controller was attached always counts), and whether any did.
    std::set<const StateView *> TakeChanged();
    bool AnyChanged() const { return !changed.empty() || unopenableChanged; }
    // Whether the settings were read again since the last call.
    bool TakeSettingsReloaded();
    // Whether the list of controllers that cannot be opened changed since
    // the last call; that list.
    bool TakeUnopenableChanged();
    const UnopenableList &Unopenable() const { return unopenableLog.Current(); }

    // The controller's key in topics, on the page and in the web API: its id
    // ("1e61"); a second controller with the same id also gets where it is
    // plugged in ("1e61-1-1_4", its USB port, else its connection path),
    // which it keeps across a replug in the same place. Kept for the run.
    const std::string &KeyOf(const StateView *view);
    StateView *FindByKey(const std::string &key);
    // The lines a view shows: those its controller reports, or for one not
    // connected since the start, those of the modules the settings last
    // noted for it.
    LineLayout LayoutOf(const StateView *view) const;
    // Ids the settings ignore (Show = Ignore), whose retained traces a
    // front-end may remove.
    std::vector<int> IgnoredIds() const;

    // Switches output `line` of the controller `key` and reads it back;
    // logged either way.
    SwitchResult Switch(const std::string &key, int line, bool on);

    DeviceTracker &Devices() { return tracker; }
    // Polls done since the start.
    int Ticks() const { return ticks; }
    // Called for every change a view reports, after the core has noted it.
    void SetChangeListener(std::function<void(const StateView &, const StateChange &)> listener)
    {
        onChange = std::move(listener);
    }

private:
    void OnStateChange(const StateView &view, const StateChange &change) override;
    void FollowSettings();

    int pollMs;
    DeviceTracker tracker;
    UnopenableLog unopenableLog;
    SettingsWatch settingsWatch;
    std::map<const StateView *, std::string> keys;
    std::set<const StateView *> changed;
    std::set<const StateView *> attachedOnce;
    std::vector<int> ignored; // as the settings said at the last look
    bool unopenableChanged = false;
    bool settingsReloaded = false;
    Clock::time_point nextTick;
    int ticks = 0;
    std::function<void(const StateView &, const StateChange &)> onChange;
};

#endif

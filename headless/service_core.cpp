// The service's turn, its keys and its switch.
#include "service_core.h"

#include <algorithm>

#include "device_settings.h"
#include "line_layout.h"
#include "service_log.h"
#include "switch_output.h"
#include "zel_vocabulary.h"

namespace {

// How often the wait between polls looks for hot-plug changes.
constexpr std::chrono::milliseconds kHotplugStep{50};

bool Ignored(int id)
{
    return device_settings_show_policy(device_settings_get(id)) == SHOW_IGNORE;
}

std::string IdText(int id)
{
    return ZelIdText(static_cast<uint32_t>(id));
}

// A place (USB port or connection path) as part of a key: letters, digits
// and '-', anything else one '_'; fit for a topic level and a URL.
std::string PlaceLevel(const std::string &place)
{
    std::string level;
    for (char c : place) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (ok)
            level += c;
        else if (!level.empty() && level.back() != '_')
            level += '_';
    }
    return level.empty() ? "path" : level;
}

} // namespace

ServiceCore::ServiceCore(int poll, int rescanSeconds)
    : pollMs(poll), tracker({}, this), unopenableLog(Ignored)
{
    if (rescanSeconds > 0) {
        tracker.SetRescanTicks(std::max(1, rescanSeconds * 1000 / pollMs));
    } else {
        // Only a lost controller is looked for, as often as the window does.
        tracker.SetFollowNew(false);
    }
    // Show = Ignore leaves a controller out altogether, as in the window.
    tracker.SetSkip(Ignored);
    tracker.SetUnopenableListener([this](const UnopenableList &closed) {
        unopenableChanged = unopenableLog.Tell(closed) || unopenableChanged;
    });
}

ServiceCore::~ServiceCore() = default;

void ServiceCore::Start()
{
    // Before the first scan, so nothing plugged meanwhile is missed.
    tracker.StartHotplug(HotplugWatch::ProgramOptions());
    tracker.Rescan(false);
    LogInfo(std::to_string(tracker.Views().size()) + " controller(s) found");
    // Show = Always: listed (not connected) before the controller is here.
    device_id_list always = {0, nullptr};
    settings_ids_with_show_policy(SHOW_ALWAYS, &always);
    for (int i = 0; i < always.count; ++i)
        tracker.Expect(always.ids[i]);
    device_id_list_free(&always);
    ignored = IgnoredIds();
    nextTick = Clock::now();
}

void ServiceCore::Turn()
{
    // A plug is attached at once, not at the next poll.
    tracker.FollowHotplugNow();
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
        ++ticks;
        // Polls, and rescans now and then: for controllers plugged in since
        // and for those that were lost.
        tracker.Tick();
        nextTick += std::chrono::milliseconds(pollMs);
        // A slow round is not made up for: the next one starts a period on.
        if (nextTick < Clock::now())
            nextTick = Clock::now() + std::chrono::milliseconds(pollMs);
    }
    if (settingsWatch.Check())
        FollowSettings();
}

ServiceCore::Clock::time_point ServiceCore::NextDue() const
{
    return std::min({nextTick, Clock::now() + kHotplugStep, settingsWatch.NextCheck()});
}

void ServiceCore::FollowSettings()
{
    settingsReloaded = true;
    // Names travel in the views' states: those without a poll to bring them
    // take them now, the others too so that the change goes out at once.
    // Every view counts as changed: a declared module or a show policy may
    // have changed without a name; front-ends send only what differs.
    for (StateView *view : tracker.Views()) {
        view->RefreshNames();
        changed.insert(view);
    }
    // Controllers the file now always shows are listed before they come.
    device_id_list always = {0, nullptr};
    settings_ids_with_show_policy(SHOW_ALWAYS, &always);
    const std::vector<StateView *> views = tracker.Views();
    for (int i = 0; i < always.count; ++i) {
        bool listed = false;
        for (const StateView *view : views)
            listed = listed || view->GetId() == always.ids[i];
        if (!listed)
            changed.insert(tracker.Expect(always.ids[i]));
    }
    device_id_list_free(&always);
    // A controller that is no longer ignored is looked for at once.
    const std::vector<int> ignoredNow = IgnoredIds();
    if (ignoredNow != ignored) {
        ignored = ignoredNow;
        tracker.RescanNew();
    }
}

void ServiceCore::OnStateChange(const StateView &view, const StateChange &change)
{
    changed.insert(&view);
    if (change.what == StateChange::CONNECTED) {
        attachedOnce.insert(&view);
        LogInfo("controller " + KeyOf(&view) + " connected at " + change.text);
    } else if (change.what == StateChange::DISCONNECTED) {
        LogInfo("controller " + KeyOf(&view) + " not connected");
    }
    if (onChange)
        onChange(view, change);
}

std::vector<StateView *> ServiceCore::Views() const
{
    std::vector<StateView *> shown;
    for (StateView *view : tracker.Views())
        if (!Ignored(view->GetId()))
            shown.push_back(view);
    return shown;
}

std::set<const StateView *> ServiceCore::TakeChanged()
{
    std::set<const StateView *> taken;
    taken.swap(changed);
    return taken;
}

bool ServiceCore::TakeSettingsReloaded()
{
    const bool was = settingsReloaded;
    settingsReloaded = false;
    return was;
}

bool ServiceCore::TakeUnopenableChanged()
{
    const bool was = unopenableChanged;
    unopenableChanged = false;
    return was;
}

const std::string &ServiceCore::KeyOf(const StateView *view)
{
    auto found = keys.find(view);
    if (found != keys.end())
        return found->second;
    auto taken = [this](const std::string &key) {
        for (const auto &entry : keys)
            if (entry.second == key)
                return true;
        return false;
    };
    const std::string base = IdText(view->GetId());
    std::string key = base;
    if (taken(key)) {
        key = base + "-" + PlaceLevel(view->Place().empty() ? view->Path() : view->Place());
        for (int n = 2; taken(key); ++n)
            key = base + "-" + PlaceLevel(view->Place()) + "-" + std::to_string(n);
        LogWarning("controller " + base + " at " + view->Path() +
                   " shares its id with another one: its key is " + key);
    }
    return keys[view] = key;
}

StateView *ServiceCore::FindByKey(const std::string &key)
{
    for (StateView *view : Views())
        if (KeyOf(view) == key)
            return view;
    return nullptr;
}

LineLayout ServiceCore::LayoutOf(const StateView *view) const
{
    if (view->Device() || attachedOnce.count(view))
        return view->State().layout;
    device_settings *settings = device_settings_get(view->GetId());
    return ::LayoutOf(static_cast<uint32_t>(device_settings_module(settings, 0)) |
                          static_cast<uint32_t>(device_settings_module(settings, 1)) << 4,
                      0);
}

std::vector<int> ServiceCore::IgnoredIds() const
{
    device_id_list ignored = {0, nullptr};
    settings_ids_with_show_policy(SHOW_IGNORE, &ignored);
    std::vector<int> ids(ignored.ids, ignored.ids + ignored.count);
    device_id_list_free(&ignored);
    return ids;
}

SwitchResult ServiceCore::Switch(const std::string &key, int line, bool on)
{
    StateView *view = FindByKey(key);
    if (!view)
        return SwitchResult{SwitchResult::NO_CONTROLLER, "", "no controller " + key + " here"};
    // A line number the command carries is checked by the front-end: 0-11.
    ZelDeviceInterface *device = view->Device();
    const ControllerState &state = view->State();
    if (!device || !state.connected)
        return SwitchResult{SwitchResult::NOT_CONNECTED, "",
                            "controller " + key + " is not connected"};
    const LineKind kind = LineLayout::Valid(line) ? state.Kind(line) : LineKind::NONE;
    if (kind == LineKind::INPUT)
        return SwitchResult{SwitchResult::INPUT_LINE, "",
                            "controller " + key + " has no output line " + std::to_string(line) +
                                " (it is an input)"};
    if (kind != LineKind::OUTPUT)
        return SwitchResult{SwitchResult::NO_LINE, "",
                            "controller " + key + " has no output line " + std::to_string(line)};

    const std::string what = "controller " + key + " output " + std::to_string(line);
    const SwitchReport report = SwitchAndConfirm(*device, state, line, on);
    // What the command did goes out now, not at the next poll's turn.
    changed.insert(view);
    SwitchResult result;
    result.state = LineStateText(report.now);
    if (!report.sent) {
        result.outcome = SwitchResult::FAILED;
        result.why = "the controller did not take the command: " + report.failure;
        LogError(what + (on ? " on" : " off") + ": " + result.why);
        return result;
    }
    result.outcome = SwitchResult::DONE;
    if (report.confirmation == Confirmation::NOT_CONFIRMABLE)
        LogInfo(what + (on ? " on" : " off") + ": sent, not confirmable on this firmware");
    else
        LogInfo(what + " switched " + (on ? "on" : "off") + "; it reports " + result.state);
    return result;
}

// The polling thread's turn and the hand-over to and from the HTTP threads.
#include "web_service.h"

#include <algorithm>

#include "controller_json.h"
#include "device_settings.h"
#include "service_log.h"
#include "zel_device.h"
#include "zel_vocabulary.h"

namespace {

// How often the wait between polls looks for hot-plug changes.
constexpr std::chrono::milliseconds kHotplugStep{50};

bool Ignored(int id)
{
    return device_settings_show_policy(device_settings_get(id)) == SHOW_IGNORE;
}

std::string Hex4(int id)
{
    return ZelIdText(static_cast<uint32_t>(id));
}

} // namespace

WebService::WebService(int poll, int rescanSeconds) : pollMs(poll), tracker({}, this)
{
    if (rescanSeconds > 0)
        tracker.SetRescanTicks(std::max(1, rescanSeconds * 1000 / pollMs));
    else
        tracker.SetFollowNew(false);
    // Show = Ignore leaves a controller out, as in the window.
    tracker.SetSkip(Ignored);
    latest.json = std::make_shared<const std::string>("{\"version\":0,\"controllers\":[]}");
}

WebService::~WebService()
{
    Shutdown();
}

void WebService::Start()
{
    // Before the first scan, so nothing plugged meanwhile is missed.
    tracker.StartHotplug(HotplugWatch::ProgramOptions());
    tracker.Rescan(false);
    LogInfo(std::to_string(tracker.Views().size()) + " controller(s) found");
    nextTick = Clock::now();
    Publish();
}

void WebService::OnStateChange(const StateView &view, const StateChange &change)
{
    changed = true;
    if (change.what == StateChange::CONNECTED)
        LogInfo("controller " + Hex4(view.GetId()) + " connected at " + change.text);
    else if (change.what == StateChange::DISCONNECTED)
        LogInfo("controller " + Hex4(view.GetId()) + " not connected");
}

const std::string &WebService::KeyOf(const StateView *view)
{
    auto found = keys.find(view);
    if (found != keys.end())
        return found->second;
    // A second controller with the same id gets a number after it; a
    // controller that comes back keeps its view, so its key.
    const std::string base = Hex4(view->GetId());
    std::string key = base;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const auto &entry : keys)
            taken = taken || entry.second == key;
        if (!taken)
            break;
        key = base + "-" + std::to_string(n);
    }
    return keys[view] = key;
}

void WebService::Publish()
{
    changed = false;
    nlohmann::json controllers = nlohmann::json::array();
    for (const StateView *view : tracker.Views())
        controllers.push_back(
            ControllerJson(KeyOf(view), view->State(), view->HasPolled() && view->Device()));
    // Only this thread changes the snapshot, so it reads the version
    // without the lock and builds the text outside it.
    const uint64_t version = latest.version + 1;
    nlohmann::json all;
    all["version"] = version;
    all["controllers"] = std::move(controllers);
    // Names are UTF-8 already; anything else that is not (a path) must not
    // stop the page.
    auto text = std::make_shared<const std::string>(
        all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::lock_guard<std::mutex> hold(lock);
    latest.version = version;
    latest.json = std::move(text);
    published.notify_all();
}

void WebService::RunOnce()
{
    std::shared_ptr<Command> next;
    {
        std::unique_lock<std::mutex> hold(lock);
        const Clock::time_point until = std::min(nextTick, Clock::now() + kHotplugStep);
        commanded.wait_until(hold, until, [this] { return !commands.empty() || shutdown.load(); });
        if (!commands.empty()) {
            next = commands.front();
            commands.pop_front();
        }
    }
    if (next) {
        CarryOut(*next);
        Publish();
        std::lock_guard<std::mutex> hold(lock);
        next->done = true;
        published.notify_all();
    }
    if (tracker.FollowHotplugNow())
        changed = true;
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
        tracker.Tick();
        nextTick += std::chrono::milliseconds(pollMs);
        // A slow round is not made up for: the next one starts a period on.
        if (nextTick < Clock::now())
            nextTick = Clock::now() + std::chrono::milliseconds(pollMs);
    }
    if (changed)
        Publish();
}

void WebService::RunUntil(const std::atomic<bool> &stop)
{
    while (!stop.load() && !shutdown.load())
        RunOnce();
}

void WebService::Shutdown()
{
    std::lock_guard<std::mutex> hold(lock);
    shutdown = true;
    for (auto &command : commands) {
        command->result = SwitchResult{SwitchResult::STOPPED, "", "zel-web is stopping"};
        command->done = true;
    }
    commands.clear();
    published.notify_all();
    commanded.notify_all();
}

Snapshot WebService::Latest()
{
    std::lock_guard<std::mutex> hold(lock);
    return latest;
}

Snapshot WebService::WaitNewer(uint64_t version, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(lock);
    published.wait_for(hold, timeout, [&] { return latest.version > version || shutdown.load(); });
    return latest;
}

SwitchResult WebService::Switch(const std::string &key, int line, bool on)
{
    auto command = std::make_shared<Command>();
    command->key = key;
    command->line = line;
    command->on = on;
    std::unique_lock<std::mutex> hold(lock);
    if (shutdown.load())
        return SwitchResult{SwitchResult::STOPPED, "", "zel-web is stopping"};
    commands.push_back(command);
    commanded.notify_all();
    published.wait(hold, [&] { return command->done; });
    return command->result;
}

void WebService::CarryOut(Command &command)
{
    SwitchResult &r = command.result;
    StateView *view = nullptr;
    for (StateView *v : tracker.Views())
        if (KeyOf(v) == command.key)
            view = v;
    const std::string what =
        "controller " + command.key + " output " + std::to_string(command.line);
    if (!view) {
        r = SwitchResult{SwitchResult::NO_CONTROLLER, "", "no controller " + command.key + " here"};
        return;
    }
    ZelDeviceInterface *device = view->Device();
    const LineKind kind = view->State().Kind(command.line);
    if (!device || !view->State().connected) {
        r = SwitchResult{SwitchResult::NOT_CONNECTED, "",
                         "controller " + command.key + " is not connected"};
        return;
    }
    if (kind == LineKind::INPUT) {
        r = SwitchResult{SwitchResult::INPUT_LINE, "",
                         "line " + std::to_string(command.line) + " of controller " + command.key +
                             " is an input"};
        return;
    }
    if (kind != LineKind::OUTPUT) {
        r = SwitchResult{SwitchResult::NO_LINE, "",
                         "controller " + command.key + " has no output line " +
                             std::to_string(command.line)};
        return;
    }
    const bool sent = device->SetOutput(command.line, command.on);
    const std::string failure = device->LastFailure();
    // What the controller reports now is the answer, whether the command
    // took or not: the state is read back, not assumed.
    device->Poll();
    const ControllerState &state = view->State();
    r.state = state.connected ? LineStateText(state.lines[command.line]) : "unknown";
    if (!sent) {
        r.outcome = SwitchResult::FAILED;
        r.why = "the controller did not take the command" + (failure.empty() ? "" : ": " + failure);
        LogError(what + (command.on ? " on" : " off") + ": " + r.why);
        return;
    }
    r.outcome = SwitchResult::DONE;
    LogInfo(what + " switched " + (command.on ? "on" : "off") + "; it reports " + r.state);
}

// The polling thread's turn and the hand-over to and from the HTTP threads.
#include "web_service.h"

#include <algorithm>

#include "controller_json.h"
#include "device_settings.h"
#include "history_json.h"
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
    tracker.SetPollRecorder(&recording);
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
        next->work();
        if (changed)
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
    for (auto &command : commands)
        command->done = true;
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

bool WebService::OnPollingThread(std::function<void()> work)
{
    auto command = std::make_shared<Command>();
    bool ran = false;
    command->work = [&work, &ran] {
        work();
        ran = true;
    };
    std::unique_lock<std::mutex> hold(lock);
    if (shutdown.load())
        return false;
    commands.push_back(command);
    commanded.notify_all();
    published.wait(hold, [&] { return command->done; });
    return ran;
}

SwitchResult WebService::Switch(const std::string &key, int line, bool on)
{
    SwitchResult result;
    const bool ran = OnPollingThread([&] {
        result = CarryOut(key, line, on);
        // The answer goes out after the snapshot that shows it.
        changed = true;
    });
    if (!ran)
        return SwitchResult{SwitchResult::STOPPED, "", "zel-web is stopping"};
    return result;
}

HistoryAnswer WebService::History(int id)
{
    HistoryAnswer answer;
    OnPollingThread([&] {
        bool known = false;
        for (const StateView *view : tracker.Views())
            known = known || view->GetId() == id;
        if (!known) {
            answer.outcome = HistoryAnswer::NO_CONTROLLER;
            return;
        }
        answer.outcome = HistoryAnswer::DONE;
        answer.json = HistoryJson(id, recording.Store().Find(id), clock.NowMs())
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    return answer;
}

SwitchResult WebService::CarryOut(const std::string &key, int line, bool on)
{
    SwitchResult r;
    StateView *view = nullptr;
    for (StateView *v : tracker.Views())
        if (KeyOf(v) == key)
            view = v;
    const std::string what = "controller " + key + " output " + std::to_string(line);
    if (!view) {
        return SwitchResult{SwitchResult::NO_CONTROLLER, "", "no controller " + key + " here"};
    }
    ZelDeviceInterface *device = view->Device();
    const LineKind kind = view->State().Kind(line);
    if (!device || !view->State().connected) {
        return SwitchResult{SwitchResult::NOT_CONNECTED, "",
                            "controller " + key + " is not connected"};
    }
    if (kind == LineKind::INPUT) {
        return SwitchResult{SwitchResult::INPUT_LINE, "",
                            "line " + std::to_string(line) + " of controller " + key +
                                " is an input"};
    }
    if (kind != LineKind::OUTPUT) {
        return SwitchResult{SwitchResult::NO_LINE, "",
                            "controller " + key + " has no output line " + std::to_string(line)};
    }
    const bool sent = device->SetOutput(line, on);
    const std::string failure = device->LastFailure();
    // What the controller reports now is the answer, whether the command
    // took or not: the state is read back, not assumed.
    device->Poll();
    const ControllerState &state = view->State();
    r.state = state.connected ? LineStateText(state.lines[line]) : "unknown";
    if (!sent) {
        r.outcome = SwitchResult::FAILED;
        r.why = "the controller did not take the command" + (failure.empty() ? "" : ": " + failure);
        LogError(what + (on ? " on" : " off") + ": " + r.why);
        return r;
    }
    r.outcome = SwitchResult::DONE;
    LogInfo(what + " switched " + (on ? "on" : "off") + "; it reports " + r.state);
    return r;
}

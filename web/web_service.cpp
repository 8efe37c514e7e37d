// The polling thread's turn and the hand-over to and from the HTTP threads.
#include "web_service.h"

#include <algorithm>

#include "controller_json.h"
#include "history_json.h"
#include "metrics_text.h"
#include "service_log.h"

// Passes work and results between one polling thread and the HTTP threads across a single mutex. A
// caller queues a command through OnPollingThread and sleeps on `published`; RunOnce takes one
// command per turn, runs it without the lock, publishes a snapshot when something changed and only
// then marks the command done. Shutdown empties the queue and wakes both sides. The document set
// here has version 0, so the first Publish makes version 1.
WebService::WebService(int pollMs, int rescanSeconds) : core(pollMs, rescanSeconds)
{
    core.Devices().SetPollRecorder(&meter);
    latest.json =
        std::make_shared<const std::string>("{\"version\":0,\"controllers\":[],\"unopenable\":[]}");
}

WebService::~WebService()
{
    Shutdown();
}

void WebService::Start()
{
    core.Start();
    Publish();
}

void WebService::Publish()
{
    changed = false;
    core.TakeChanged();
    core.TakeUnopenableChanged();
    core.TakeSettingsReloaded();
    nlohmann::json controllers = nlohmann::json::array();
    for (const StateView *view : core.Views())
        controllers.push_back(
            ControllerJson(core.KeyOf(view), view->State(), view->HasPolled() && view->Device()));
    // Only this thread changes the snapshot, so it reads the version
    // without the lock and builds the text outside it.
    const uint64_t version = latest.version + 1;
    nlohmann::json all;
    all["version"] = version;
    all["controllers"] = std::move(controllers);
    all["unopenable"] = UnopenableJson(core.Unopenable());
    // Names are UTF-8 already; anything else that is not (a path) must not
    // stop the page.
    auto text = std::make_shared<const std::string>(
        all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The lock covers only the swap of number and pointer, so a reader gets a version and a text
    // that belong together. A reader still holding the previous text keeps it alive through its
    // own shared pointer.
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
        commanded.wait_until(hold, core.NextDue(),
                             [this] { return !commands.empty() || shutdown.load(); });
        if (!commands.empty()) {
            next = commands.front();
            commands.pop_front();
        }
    }
    if (next) {
        next->work();
        if (changed || core.AnyChanged())
            Publish();
        std::lock_guard<std::mutex> hold(lock);
        next->done = true;
        published.notify_all();
    }
    // The core gets its turn after a command too, so a long queue does not hold up the polls.
    // Turns that leave the tick count as it was are kept out of the poll durations.
    const int ticks = core.Ticks();
    const auto turnStart = Clock::now();
    core.Turn();
    if (core.Ticks() != ticks)
        meter.AddPollDuration(std::chrono::duration<double>(Clock::now() - turnStart).count());
    if (changed || core.AnyChanged())
        Publish();
}

void WebService::RunUntil(const std::atomic<bool> &stop)
{
    while (!stop.load() && !shutdown.load())
        RunOnce();
}

void WebService::Shutdown()
{
    // Marking queued commands done without running them releases their callers with `ran` still
    // false. A command RunOnce has already taken is no longer in the queue; it is finished and
    // marked there.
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
    // After a shutdown this returns at once, and the snapshot may be no newer than `version`, so a
    // caller cannot take the return alone as news.
    published.wait_for(hold, timeout, [&] { return latest.version > version || shutdown.load(); });
    return latest;
}

bool WebService::OnPollingThread(std::function<void()> work)
{
    auto command = std::make_shared<Command>();
    bool ran = false;
    // Both references point into this stack frame, which works because the wait below lasts until
    // the command has run or has left the queue.
    command->work = [&work, &ran] {
        work();
        ran = true;
    };
    std::unique_lock<std::mutex> hold(lock);
    // Tested under the lock Shutdown takes, so no command can enter the queue after it was emptied
    // and then wait for ever.
    if (shutdown.load())
        return false;
    commands.push_back(command);
    commanded.notify_all();
    // Must not be reached on the polling thread, which would then wait for itself.
    published.wait(hold, [&] { return command->done; });
    return ran;
}

SwitchResult WebService::Switch(const std::string &key, int line, bool on)
{
    SwitchResult result;
    // The answer goes out after the snapshot that shows it.
    const bool ran = OnPollingThread([&] { result = core.Switch(key, line, on); });
    if (!ran)
        return SwitchResult{SwitchResult::STOPPED, "", "zel-web is stopping"};
    return result;
}

void WebService::StartHistoryFile(const std::string &path, int keepDays)
{
    recording.StartDisk(path, keepDays, [](const std::string &message) { LogWarning(message); });
}

void WebService::FlushHistory()
{
    recording.Flush();
}

std::string WebService::Metrics()
{
    std::string text;
    OnPollingThread([&] {
        std::vector<const ControllerState *> states;
        for (const StateView *view : core.Views())
            states.push_back(&view->State());
        text = MetricsText(states, meter);
    });
    return text;
}

HistoryAnswer WebService::History(int id, const PlotRange &range)
{
    HistoryAnswer answer;
    // On a stop the work does not run, and `outcome` keeps its STOPPED default.
    OnPollingThread([&] {
        bool known = false;
        for (const StateView *view : core.Views())
            known = known || view->GetId() == id;
        if (!known) {
            answer.outcome = HistoryAnswer::NO_CONTROLLER;
            return;
        }
        answer.outcome = HistoryAnswer::DONE;
        answer.json =
            HistoryJson(id, recording.Store().Find(id), clock.NowMs(), range, recording.Archive())
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    return answer;
}

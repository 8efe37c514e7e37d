// The bridge's turn: network, poll, publish what changed; commands arrive
// from the network part of the same turn.
#include "bridge.h"

#include <algorithm>

#include "service_log.h"
#include "config_words.h"
#include "device_settings.h"
#include "zel_device.h"

#include "zel_version.h"

namespace {

// How often the wait between polls looks for hot-plug changes.
constexpr std::chrono::milliseconds kHotplugStep{50};

// A payload shown in a log line: short and printable.
std::string Quoted(const std::string &payload)
{
    std::string shown;
    for (unsigned char c : payload.substr(0, 40))
        shown += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    if (payload.size() > 40)
        shown += "...";
    return "\"" + shown + "\"";
}

// A line's state payload; "None" is Home Assistant's word for a state not known.
const char *LinePayload(LineState state)
{
    return state == LineState::UNKNOWN ? PAYLOAD_UNKNOWN
           : state == LineState::ON    ? PAYLOAD_ON
                                       : PAYLOAD_OFF;
}

// A connection path as one topic level and part of an object id.
std::string PathLevel(const std::string &path)
{
    std::string level;
    for (char c : path) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (ok)
            level += c;
        else if (!level.empty() && level.back() != '_')
            level += '_';
    }
    return level.empty() ? "path" : level;
}

// Each sensor's name from the settings file, or one made of its ROM code.
std::vector<std::pair<std::string, std::string>> SensorNames(int id,
                                                             const std::set<std::string> &roms)
{
    std::vector<std::pair<std::string, std::string>> named;
    device_settings *settings = device_settings_get(id);
    for (const std::string &rom : roms) {
        const std::string name = device_settings_sensor_name(settings, rom.c_str());
        named.emplace_back(rom, name.empty() ? "Temperature " + rom : name);
    }
    return named;
}

bool Ignored(int id)
{
    return device_settings_show_policy(device_settings_get(id)) == SHOW_IGNORE;
}

} // namespace

Bridge::Bridge(const BridgeConfig &c)
    : config(c), topics(c.prefix, c.hostPart), tracker({}, this), unopenableLog(Ignored),
      random(std::random_device()())
{
    if (config.rescanSeconds > 0) {
        tracker.SetRescanTicks(std::max(1, config.rescanSeconds * 1000 / config.pollMs));
    } else {
        // Only a lost controller is looked for, as often as the window does.
        tracker.SetFollowNew(false);
    }
    // Show = Ignore leaves a controller out altogether, as in the window.
    tracker.SetSkip(Ignored);
    tracker.SetUnopenableListener(
        [this](const UnopenableList &closed) { unopenableLog.Tell(closed); });
    link.reset(new MqttLink(config.broker, topics.BridgeAvailability(), PAYLOAD_OFFLINE));
    link->SetHostPart(config.hostPart);
    link->onConnected = [this] { OnConnected(); };
    link->onMessage = [this](const std::string &t, const std::string &p, bool r) {
        OnMessage(t, p, r);
    };
}

Bridge::~Bridge() = default;

bool Bridge::Start(std::string &error)
{
    LogInfo("zel-mqtt " ZEL_VERSION " publishing under " + topics.Base() + "/");
    // Before the first rescan, so nothing plugged meanwhile is missed.
    tracker.StartHotplug(HotplugWatch::ProgramOptions());
    tracker.Rescan(false);
    LogInfo(std::to_string(tracker.Views().size()) + " controller(s) found");
    // Show = Always: published (offline) before the controller is here.
    device_id_list always = {0, nullptr};
    settings_ids_with_show_policy(SHOW_ALWAYS, &always);
    for (int i = 0; i < always.count; ++i)
        tracker.Expect(always.ids[i]);
    device_id_list_free(&always);

    link->Subscribe(topics.CommandPattern());
    link->Subscribe(topics.Base() + "/+/availability");
    if (config.discovery)
        link->Subscribe(config.statusTopic);
    if (!link->Start(error))
        return false;
    const Clock::time_point now = Clock::now();
    nextTick = now;
    nextRefresh = now + std::chrono::seconds(config.refreshSeconds);
    return true;
}

void Bridge::RunOnce()
{
    Clock::time_point now = Clock::now();
    if (now >= nextTick) {
        Tick();
        nextTick += std::chrono::milliseconds(config.pollMs);
        now = Clock::now();
        // A slow round is not made up for: the next one starts a period on.
        if (nextTick < now)
            nextTick = now + std::chrono::milliseconds(config.pollMs);
    }
    if (rediscoveryDue && now >= rediscoveryAt) {
        Rediscover();
        now = Clock::now();
    }
    // A plug is attached and published at once, not at the next poll.
    if (tracker.FollowHotplugNow()) {
        PublishAll(false);
        now = Clock::now();
    }
    Clock::time_point until = std::min(nextTick, now + kHotplugStep);
    if (rediscoveryDue && rediscoveryAt < until)
        until = rediscoveryAt;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    link->Service(static_cast<int>(std::max<long long>(0, wait)));
}

void Bridge::RunUntil(const std::atomic<bool> &stop)
{
    while (!stop.load())
        RunOnce();
}

void Bridge::Stop()
{
    std::vector<std::pair<std::string, std::string>> last;
    for (const auto &entry : seen)
        last.emplace_back(topics.Device(entry.second.key) + "/availability", PAYLOAD_OFFLINE);
    last.emplace_back(topics.BridgeAvailability(), PAYLOAD_OFFLINE);
    link->Stop(last, 2000);
    LogInfo("stopped");
}

void Bridge::OnStateChange(const StateView &view, const StateChange &change)
{
    changed.insert(&view);
    if (change.what == StateChange::CONNECTED)
        LogInfo("controller " + DeviceKey(view.GetId()) + " connected at " + change.text);
    else if (change.what == StateChange::DISCONNECTED)
        LogInfo("controller " + DeviceKey(view.GetId()) + " not connected");
}

void Bridge::Tick()
{
    ++ticks;
    // Polls, and rescans now and then: for controllers plugged in since and
    // for those that were lost.
    tracker.Tick();
    const Clock::time_point now = Clock::now();
    const bool refresh = now >= nextRefresh;
    if (refresh) {
        published.clear();
        nextRefresh = now + std::chrono::seconds(config.refreshSeconds);
    }
    PublishAll(refresh);
}

void Bridge::PublishAll(bool everything)
{
    for (const StateView *view : tracker.Views()) {
        const auto known = seen.find(view);
        if (everything || changed.count(view) || known == seen.end() || !known->second.described)
            PublishController(view);
    }
    changed.clear();
}

void Bridge::Clear(const std::string &topic)
{
    auto found = published.find(topic);
    if (found == published.end() || found->second.empty())
        return;
    // An empty retained message removes what the broker kept.
    if (link->Publish(topic, "", true))
        found->second.clear();
}

void Bridge::Put(const std::string &topic, const std::string &payload)
{
    auto found = published.find(topic);
    if (found != published.end() && found->second == payload)
        return;
    if (link->Publish(topic, payload, true))
        published[topic] = payload;
}

Bridge::Seen &Bridge::Known(const StateView *view)
{
    auto found = seen.find(view);
    if (found != seen.end())
        return found->second;
    // The first controller with an id is published under the id; another
    // one that reports the same id also under where it is plugged in (USB
    // port, else connection path), which a replug in the same place keeps.
    std::string key = DeviceKey(view->GetId());
    for (const auto &entry : seen)
        if (entry.second.key == key)
            key += "-" + PathLevel(view->Place());
    Seen &known = seen[view];
    known.key = key;
    if (key != DeviceKey(view->GetId()))
        LogWarning("controller " + DeviceKey(view->GetId()) + " at " + view->Path() +
                   " shares its id with another one: published as " + key);
    return known;
}

void Bridge::PublishController(const StateView *view)
{
    Seen &known = Known(view);
    const std::string base = topics.Device(known.key);
    const ControllerState &state = view->State();
    const bool online = state.connected && view->Device();
    known.online = online;
    Describe(view, known);
    Put(base + "/availability", online ? PAYLOAD_ONLINE : PAYLOAD_OFFLINE);
    if (!online || !view->HasPolled()) {
        // Absent since the start (Show = Always): described all the same,
        // shown unavailable until it comes.
        if (!online)
            SendDiscovery(known);
        return;
    }

    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const LineKind kind = state.Kind(line);
        const std::string output = base + "/output/" + std::to_string(line);
        const std::string input =
            line >= 4 ? base + "/input/" + std::to_string(line - 4) : std::string();
        // A line the controller no longer has (its module changed) leaves
        // no retained state behind.
        if (kind != LineKind::OUTPUT)
            Clear(output);
        if (kind != LineKind::INPUT && !input.empty()) {
            Clear(input);
            Clear(input + "/counter");
        }
        if (kind == LineKind::OUTPUT) {
            Put(output, LinePayload(state.lines[line]));
        } else if (kind == LineKind::INPUT) {
            Put(input, LinePayload(state.lines[line]));
            Put(input + "/counter", std::to_string(state.counters[line - 4]));
        }
    }

    // Sensors once seen stay listed, "unavailable" while the controller
    // does not report them, so a bad read never removes an entity.
    std::map<std::string, std::string> temperatures;
    for (const std::string &rom : known.roms)
        temperatures[rom] = PAYLOAD_UNAVAILABLE;
    if (state.sensorError.empty()) {
        for (const SensorEntry &reading : state.sensors) {
            temperatures[reading.rom] = reading.kind == SensorEntry::Temperature
                                            ? FormatCelsius(reading.raw)
                                            : PAYLOAD_UNAVAILABLE;
            if (known.roms.insert(reading.rom).second) {
                known.description.sensors = SensorNames(view->GetId(), known.roms);
                known.described = false;
            }
        }
    }
    for (const auto &t : temperatures)
        Put(base + "/temperature/" + t.first, t.second);

    if (known.description.firmware)
        Put(base + "/firmware", std::to_string(known.description.firmware));
    for (int slot = 0; slot < 2; ++slot)
        Put(base + "/module/" + std::to_string(slot), known.modules[slot]);

    SendDiscovery(known);
}

void Bridge::Describe(const StateView *view, Seen &known)
{
    const ControllerState &state = view->State();
    const int id = view->GetId();
    device_settings *settings = device_settings_get(id);
    ControllerDescription d;
    d.key = known.key;
    d.name = device_settings_name(settings);
    d.manufacturer = state.manufacturer;
    d.serialNumber = state.serial;
    d.firmware = state.firmware ? state.firmware : known.description.firmware;
    // The lines this connection reports; for a controller never seen in
    // this run, those of the modules the settings file last noted.
    LineLayout layout = state.layout;
    if (!view->Device() && !known.attachedOnce)
        layout = LayoutOf(static_cast<uint32_t>(device_settings_module(settings, 0)) |
                              static_cast<uint32_t>(device_settings_module(settings, 1)) << 4,
                          0);
    else
        known.attachedOnce = true;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (layout.IsOutput(line))
            d.outputs.emplace_back(line, device_settings_line_name(settings, line));
        else if (layout.IsInput(line))
            d.inputs.emplace_back(line - 4, device_settings_line_name(settings, line));
    }
    for (int slot = 0; slot < 2; ++slot)
        known.modules[slot] = ModuleText(layout.modules[slot]);
    d.sensors = SensorNames(id, known.roms);
    const ControllerDescription &was = known.description;
    if (d.name != was.name || d.firmware != was.firmware || d.outputs != was.outputs ||
        d.inputs != was.inputs || d.sensors != was.sensors || d.key != was.key ||
        d.manufacturer != was.manufacturer || d.serialNumber != was.serialNumber)
        known.described = false;
    known.description = d;
}

void Bridge::SendDiscovery(Seen &known)
{
    if (!config.discovery) {
        known.described = true; // nothing to describe
        return;
    }
    const std::string objectId = DiscoveryObjectId(config.hostPart, known.key);
    const std::string payload =
        known.discovery.Next(topics, objectId, known.description, ZEL_VERSION);
    if (!payload.empty()) {
        if (!link->Publish(DiscoveryTopic(config.discoveryPrefix, objectId), payload, true)) {
            known.described = false;
            return;
        }
        known.discovery.Sent();
        if (known.discovery.RemovalPending()) {
            std::string ids;
            for (const auto &gone : known.discovery.Removed())
                ids += " " + gone.first;
            LogInfo("controller " + known.key + ": removed from Home Assistant:" + ids);
        }
    }
    // The payload that removes components is followed, a turn later, by
    // the one without them, which is what stays on the broker.
    known.described = !known.discovery.RemovalPending();
}

void Bridge::ScheduleRediscovery()
{
    if (rediscoveryDue)
        return; // already on its way
    const int low = std::max(0, config.rediscoveryMinMs);
    const int high = std::max(low, config.rediscoveryMaxMs);
    const int delay = std::uniform_int_distribution<int>(low, high)(random);
    rediscoveryDue = true;
    rediscoveryAt = Clock::now() + std::chrono::milliseconds(delay);
    LogInfo("Home Assistant is online: sending discovery again in " + std::to_string(delay) +
            " ms");
}

void Bridge::Rediscover()
{
    rediscoveryDue = false;
    PublishRemovals();
    // The configurations first, then every state again: Home Assistant
    // reads the states of what it has just set up. A controller that has
    // not been polled yet is described after its first poll, as always.
    for (auto &entry : seen) {
        Seen &known = entry.second;
        known.discovery.Forget();
        known.described = false;
        if (!known.description.key.empty() && (!known.online || entry.first->HasPolled()))
            SendDiscovery(known);
    }
    published.clear();
    PublishAll(true);
}

void Bridge::PublishRemovals()
{
    if (!config.discovery)
        return;
    device_id_list ignored = {0, nullptr};
    settings_ids_with_show_policy(SHOW_IGNORE, &ignored);
    for (int i = 0; i < ignored.count; ++i) {
        const std::string objectId = DiscoveryObjectId(config.hostPart, DeviceKey(ignored.ids[i]));
        link->Publish(DiscoveryTopic(config.discoveryPrefix, objectId), "", true);
    }
    device_id_list_free(&ignored);
}

void Bridge::OnConnected()
{
    // A new connection carries everything again: the broker may have lost
    // its retained messages, and a subscriber may have missed changes.
    published.clear();
    for (auto &entry : seen) {
        entry.second.discovery.Forget();
        entry.second.described = false;
    }
    link->Publish(topics.BridgeAvailability(), PAYLOAD_ONLINE, true);
    PublishRemovals();
    PublishAll(true);
}

StateView *Bridge::FindByKey(const std::string &key)
{
    for (StateView *view : tracker.Views())
        if (Known(view).key == key)
            return view;
    return nullptr;
}

void Bridge::OfflineIfUnknown(const std::string &topic, const std::string &payload)
{
    // A controller that was online when an earlier run of the bridge ended
    // without a clean stop: its retained "online" must not outlive it.
    const std::string key =
        topic.substr(topics.Base().size() + 1,
                     topic.size() - topics.Base().size() - 1 - std::string("/availability").size());
    if (payload != PAYLOAD_ONLINE || key == "bridge" || key.find('/') != std::string::npos)
        return;
    if (StateView *view = FindByKey(key))
        if (Known(view).online)
            return;
    LogInfo("controller " + key + " is not here: marked offline");
    Put(topic, PAYLOAD_OFFLINE);
}

void Bridge::OnMessage(const std::string &topic, const std::string &payload, bool retained)
{
    if (config.discovery && topic == config.statusTopic) {
        // A status kept by the broker comes with a new connection, which
        // sends everything anyway.
        if (retained)
            return;
        if (payload == PAYLOAD_ONLINE)
            ScheduleRediscovery();
        else if (payload == PAYLOAD_OFFLINE)
            rediscoveryDue = false; // its next "online" asks again
        return;
    }
    const std::string availability = "/availability";
    if (topic.size() > availability.size() &&
        topic.compare(topic.size() - availability.size(), availability.size(), availability) == 0) {
        // Our own messages come back live; only what the broker kept counts.
        if (retained)
            OfflineIfUnknown(topic, payload);
        return;
    }
    if (retained) {
        // A command kept by the broker would switch the line again at every
        // start of the bridge: only live commands count.
        LogWarning("ignored a retained command on " + topic + " (" + Quoted(payload) +
                   "); clear it with an empty retained message");
        return;
    }
    HandleCommand(topic, payload);
}

void Bridge::HandleCommand(const std::string &topic, const std::string &payload)
{
    std::string key, why;
    int line = -1;
    if (!topics.ParseCommandTopic(topic, key, line, why)) {
        LogWarning("ignored " + topic + ": " + why);
        return;
    }
    StateView *view = FindByKey(key);
    if (!view) {
        LogWarning("ignored " + topic + ": no controller " + key + " on this bridge");
        return;
    }
    ZelDeviceInterface *device = view->Device();
    if (!device || !view->State().connected) {
        LogWarning("ignored " + topic + ": controller " + key + " is not connected");
        return;
    }
    if (view->State().Kind(line) != LineKind::OUTPUT) {
        LogWarning("ignored " + topic + ": controller " + key + " has no output line " +
                   std::to_string(line) +
                   (view->State().Kind(line) == LineKind::INPUT ? " (it is an input)" : ""));
        return;
    }
    const SwitchCommand command = ParseSwitchPayload(payload);
    if (command == SwitchCommand::Invalid) {
        LogWarning("ignored " + topic + ": payload " + Quoted(payload) + " is not ON, OFF, 1 or 0");
        return;
    }
    const bool on = command == SwitchCommand::On;
    // Through the controllers' I/O queue, as every program's commands go;
    // here it runs at once, on this thread.
    view->QueueCommand(
        [line, on](ZelDeviceInterface &target) { return target.SetOutput(line, on); },
        [&](const CommandResult &result) {
            if (!result.ok)
                LogError("controller " + key + ": switching output " + std::to_string(line) +
                         (on ? " on" : " off") + " failed: " + result.failure);
        });
    // What the controller reports now is what gets published, whether the
    // command took or not; the published state is read back, not assumed.
    device->Poll();
    published.erase(topics.Device(key) + "/output/" + std::to_string(line));
    PublishController(view);
    changed.erase(view);
    if (view->State().connected && view->State().lines[line] == LineState::UNKNOWN)
        LogInfo("controller " + key + " output " + std::to_string(line) + (on ? " on" : " off") +
                ": sent, not confirmable on this firmware");
    else if (view->State().connected)
        LogInfo("controller " + key + " output " + std::to_string(line) + " is " +
                (view->State().IsOn(line) ? PAYLOAD_ON : PAYLOAD_OFF));
}

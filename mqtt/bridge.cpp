// The bridge's turn: network, poll, publish what changed; commands arrive
// from the network part of the same turn.
#include "bridge.h"

#include <algorithm>

#include "service_log.h"
#include "temperature_text.h"

#include "zel_version.h"

namespace {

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

} // namespace

Bridge::Bridge(const BridgeConfig &c)
    : config(c), topics(c.prefix, c.hostPart), core(c.pollMs, c.rescanSeconds),
      random(std::random_device()())
{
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
    core.Start();
    link->Subscribe(topics.CommandPattern());
    link->Subscribe(topics.Base() + "/+/availability");
    if (config.discovery)
        link->Subscribe(config.statusTopic);
    if (!link->Start(error))
        return false;
    nextRefresh = Clock::now() + std::chrono::seconds(config.refreshSeconds);
    return true;
}

void Bridge::RunOnce()
{
    core.Turn();
    Clock::time_point now = Clock::now();
    const bool refresh = now >= nextRefresh;
    if (refresh) {
        published.clear();
        nextRefresh = now + std::chrono::seconds(config.refreshSeconds);
    }
    if (rediscoveryDue && now >= rediscoveryAt)
        Rediscover();
    // Controllers the file now ignores leave Home Assistant.
    if (core.TakeSettingsReloaded())
        PublishRemovals();
    PublishAll(refresh);
    now = Clock::now();
    Clock::time_point until = core.NextDue();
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

void Bridge::PublishAll(bool everything)
{
    const std::set<const StateView *> changed = core.TakeChanged();
    for (const StateView *view : core.Views()) {
        const auto known = seen.find(view);
        if (everything || changed.count(view) || known == seen.end() || !known->second.described)
            PublishController(view);
    }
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
    Seen &known = seen[view];
    known.key = core.KeyOf(view);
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
    for (const auto &sensor : known.sensors)
        temperatures[sensor.first] = PAYLOAD_UNAVAILABLE;
    if (state.sensorError.empty()) {
        for (const SensorEntry &reading : state.sensors) {
            temperatures[reading.rom] = reading.kind == SensorEntry::Temperature
                                            ? CelsiusNumber(reading.raw)
                                            : PAYLOAD_UNAVAILABLE;
            if (known.sensors[reading.rom] != reading.DisplayName()) {
                known.sensors[reading.rom] = reading.DisplayName();
                Describe(view, known);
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
    ControllerDescription d;
    d.key = known.key;
    d.name = state.name;
    d.manufacturer = state.manufacturer;
    d.serialNumber = state.serial;
    d.firmware = state.firmware ? state.firmware : known.description.firmware;
    const LineLayout layout = core.LayoutOf(view);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (layout.IsOutput(line))
            d.outputs.emplace_back(line, state.lineNames[line]);
        else if (layout.IsInput(line))
            d.inputs.emplace_back(line - 4, state.lineNames[line]);
    }
    for (int slot = 0; slot < 2; ++slot)
        known.modules[slot] = ModuleText(layout.modules[slot]);
    // A sensor seen once keeps its entity, under the name it has now.
    for (auto &sensor : known.sensors)
        for (const SensorEntry &entry : state.sensors)
            if (entry.rom == sensor.first)
                sensor.second = entry.DisplayName();
    d.sensors.assign(known.sensors.begin(), known.sensors.end());
    if (d != known.description)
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
    for (int id : core.IgnoredIds()) {
        const std::string objectId = DiscoveryObjectId(config.hostPart, DeviceKey(id));
        link->Publish(DiscoveryTopic(config.discoveryPrefix, objectId), "", true);
    }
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

void Bridge::OfflineIfUnknown(const std::string &topic, const std::string &payload)
{
    // A controller that was online when an earlier run of the bridge ended
    // without a clean stop: its retained "online" must not outlive it.
    const std::string key =
        topic.substr(topics.Base().size() + 1,
                     topic.size() - topics.Base().size() - 1 - std::string("/availability").size());
    if (payload != PAYLOAD_ONLINE || key == "bridge" || key.find('/') != std::string::npos)
        return;
    if (StateView *view = core.FindByKey(key))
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
    const SwitchCommand command = ParseSwitchPayload(payload);
    if (command == SwitchCommand::Invalid) {
        LogWarning("ignored " + topic + ": payload " + Quoted(payload) + " is not ON, OFF, 1 or 0");
        return;
    }
    // The core logs what the controller did; what it reports now goes out
    // at once, whether the command took or not.
    const SwitchResult result = core.Switch(key, line, command == SwitchCommand::On);
    switch (result.outcome) {
    case SwitchResult::DONE:
    case SwitchResult::FAILED:
    case SwitchResult::STOPPED:
        if (StateView *view = core.FindByKey(key)) {
            published.erase(topics.Device(key) + "/output/" + std::to_string(line));
            PublishController(view);
        }
        break;
    default:
        LogWarning("ignored " + topic + ": " + result.why);
        break;
    }
}

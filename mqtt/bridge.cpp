// The bridge's turn: network, poll, publish what changed; commands arrive
// from the network part of the same turn.
#include "bridge.h"

#include "bridge_log.h"
#include "device_settings.h"
#include "zel_device.h"

#ifndef ZEL_MQTT_VERSION
#define ZEL_MQTT_VERSION "0"
#endif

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

// Each sensor's name from the settings file, or one made of its ROM code.
std::vector<std::pair<std::string, std::string>> SensorNames(int id, const std::set<std::string> &roms)
{
    std::vector<std::pair<std::string, std::string>> named;
    device_settings *settings = device_settings_get(id);
    for (const std::string &rom : roms) {
        const std::string name = device_settings_sensor_name(settings, rom.c_str());
        named.emplace_back(rom, name.empty() ? "Temperature " + rom : name);
    }
    return named;
}

} // namespace

// ---- BridgeDevList ----

void BridgeDevList::Rescan(bool userInitiated)
{
    ZelDevList::Rescan(userInitiated);
    ZelCtrlsetCollection *views = GetCtrlsetCollection();
    if (!views)
        return;
    Cursor cursor = IterateDevices();
    while (ZelDevice *device = cursor.Next()) {
        // The first of several controllers with one id is the one shown;
        // the others stay without a view, as in the window.
        if (device->HasCtrlset() || !device->IsConnected() || FindDevice(device->GetId()) != device)
            continue;
        ControllerView *view = static_cast<ControllerView *>(views->GetCtrlset(device->GetId()));
        if (view->Device())
            continue;
        device->SyncModules();
        view->SetDevice(device);
        device->SetCtrlset(view);
        view->UpdateTitle();
    }
}

// ---- Bridge ----

Bridge::Bridge(const BridgeConfig &c) : config(c), topics(c.prefix, c.hostPart), views(&devices)
{
    devices.SetCtrlsetCollection(&views);
    link.reset(new MqttLink(config.broker, topics.BridgeAvailability(), PAYLOAD_OFFLINE));
    link->onConnected = [this] { OnConnected(); };
    link->onMessage = [this](const std::string &t, const std::string &p, bool r) { OnMessage(t, p, r); };
}

Bridge::~Bridge()
{
    // The views go before the device list; each side unhooks itself.
    devices.SetCtrlsetCollection(nullptr);
}

bool Bridge::Start(std::string &error)
{
    LogInfo("zel-mqtt " ZEL_MQTT_VERSION " publishing under " + topics.Base() + "/");
    devices.Rescan(false);
    int count = 0;
    ZelDeviceCollection::Cursor cursor = devices.IterateDevices();
    while (cursor.Next())
        ++count;
    LogInfo(std::to_string(count) + " controller(s) found");

    link->Subscribe(topics.CommandPattern());
    if (config.discovery)
        link->Subscribe(config.statusTopic);
    if (!link->Start(error))
        return false;
    const Clock::time_point now = Clock::now();
    nextTick = now;
    nextRefresh = now + std::chrono::seconds(config.refreshSeconds);
    nextRescan = now + std::chrono::seconds(config.rescanSeconds);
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
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count();
    link->Service(static_cast<int>(wait));
}

void Bridge::RunUntil(const std::atomic<bool> &stop)
{
    while (!stop.load())
        RunOnce();
}

void Bridge::Stop()
{
    std::vector<std::pair<std::string, std::string>> last;
    ZelCtrlsetCollection::Cursor cursor = views.IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        last.emplace_back(topics.Device(DeviceKey(view->GetId())) + "/availability", PAYLOAD_OFFLINE);
    last.emplace_back(topics.BridgeAvailability(), PAYLOAD_OFFLINE);
    link->Stop(last, 2000);
    LogInfo("stopped");
}

void Bridge::Tick()
{
    ++ticks;
    const Clock::time_point now = Clock::now();
    if (config.rescanSeconds > 0 && now >= nextRescan) {
        // Finds controllers plugged in since; the model by itself rescans
        // only while one it knows is lost.
        devices.Rescan(false);
        nextRescan = now + std::chrono::seconds(config.rescanSeconds);
    }
    devices.Tick();
    const bool refresh = now >= nextRefresh;
    if (refresh) {
        published.clear();
        nextRefresh = now + std::chrono::seconds(config.refreshSeconds);
    }
    PublishAll(refresh);
}

void Bridge::PublishAll(bool everything)
{
    ZelCtrlsetCollection::Cursor cursor = views.IterateCtrlsets();
    while (ZelCtrlsetInterface *item = cursor.Next()) {
        ControllerView *view = static_cast<ControllerView *>(item);
        // A rescan can take a device away without telling its view, so
        // the attachment is compared as well.
        const auto known = seen.find(view->GetId());
        if (view->TakeChanged() || everything || known == seen.end() || !known->second.described ||
            known->second.online != (view->Device() != nullptr))
            PublishController(view);
    }
}

void Bridge::Put(const std::string &topic, const std::string &payload)
{
    auto found = published.find(topic);
    if (found != published.end() && found->second == payload)
        return;
    if (link->Publish(topic, payload, true))
        published[topic] = payload;
}

void Bridge::PublishController(ControllerView *view)
{
    const int id = view->GetId();
    const std::string key = DeviceKey(id);
    const std::string base = topics.Device(key);
    Seen &known = seen[id];
    if (view->Attachments() != known.attachment)
        Describe(view, known);

    const bool online = view->Device() != nullptr;
    if (online != known.online) {
        known.online = online;
        LogInfo("controller " + key + (online ? " connected" : " not connected"));
    }
    Put(base + "/availability", online ? PAYLOAD_ONLINE : PAYLOAD_OFFLINE);
    if (!view->Current()) {
        // Absent since the start (Show = Always): described all the same,
        // shown unavailable until it comes.
        if (!online)
            SendDiscovery(known);
        return;
    }

    ControllerDescription &d = known.description;
    if (ZelDevice *device = dynamic_cast<ZelDevice *>(view->Device())) {
        const int32_t firmware = device->FirmwareVersion();
        if (firmware && firmware != d.firmware) {
            d.firmware = firmware;
            known.described = false;
        }
    }
    for (const auto &output : d.outputs)
        Put(base + "/output/" + std::to_string(output.first), view->Output(output.first) ? PAYLOAD_ON : PAYLOAD_OFF);
    for (const auto &input : d.inputs) {
        const std::string topic = base + "/input/" + std::to_string(input.first);
        Put(topic, view->Input(input.first) ? PAYLOAD_ON : PAYLOAD_OFF);
        Put(topic + "/counter", std::to_string(view->Counter(input.first)));
    }

    // Sensors once seen stay listed, "unavailable" while the controller
    // does not report them, so a bad read never removes an entity.
    std::map<std::string, std::string> temperatures;
    for (const std::string &rom : known.roms)
        temperatures[rom] = PAYLOAD_UNAVAILABLE;
    if (view->SensorsRead()) {
        for (const SensorEntry &reading : view->Sensors()) {
            if (known.roms.insert(reading.rom).second) {
                d.sensors = SensorNames(view->GetId(), known.roms);
                known.described = false;
            }
            temperatures[reading.rom] =
                reading.kind == SensorEntry::Temperature ? FormatCelsius(reading.raw) : PAYLOAD_UNAVAILABLE;
        }
    }
    for (const auto &t : temperatures)
        Put(base + "/temperature/" + t.first, t.second);

    if (d.firmware)
        Put(base + "/firmware", std::to_string(d.firmware));
    for (int slot = 0; slot < 2; ++slot)
        Put(base + "/module/" + std::to_string(slot), module_kind_name(known.modules[slot]));

    SendDiscovery(known);
}

void Bridge::Describe(ControllerView *view, Seen &known)
{
    // A rescan may have synced new module kinds into the settings.
    known.attachment = view->Attachments();
    const int id = view->GetId();
    device_settings *settings = device_settings_get(id);
    ControllerDescription d;
    d.key = DeviceKey(id);
    d.name = device_settings_name(settings);
    d.firmware = known.description.firmware;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const int kind = device_settings_line_kind(settings, line);
        if (kind == MODULE_OUTPUT)
            d.outputs.emplace_back(line, device_settings_line_name(settings, line));
        else if (kind == MODULE_INPUT)
            d.inputs.emplace_back(line - 4, device_settings_line_name(settings, line));
    }
    d.sensors = SensorNames(id, known.roms);
    for (int slot = 0; slot < 2; ++slot)
        known.modules[slot] = device_settings_module(settings, slot);
    const ControllerDescription &was = known.description;
    if (d.name != was.name || d.outputs != was.outputs || d.inputs != was.inputs || d.key != was.key)
        known.described = false;
    known.description = d;
}

void Bridge::SendDiscovery(Seen &known)
{
    if (!config.discovery) {
        known.described = true; // nothing to describe
        return;
    }
    if (known.described)
        return;
    const std::string objectId = DiscoveryObjectId(config.hostPart, known.description.key);
    if (link->Publish(DiscoveryTopic(config.discoveryPrefix, objectId),
                      DiscoveryPayload(topics, objectId, known.description, ZEL_MQTT_VERSION), true))
        known.described = true;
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
    for (auto &entry : seen)
        entry.second.described = false;
    link->Publish(topics.BridgeAvailability(), PAYLOAD_ONLINE, true);
    PublishRemovals();
    PublishAll(true);
}

ControllerView *Bridge::FindByKey(const std::string &key) const
{
    ZelCtrlsetCollection::Cursor cursor = views.IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        if (DeviceKey(view->GetId()) == key)
            return static_cast<ControllerView *>(view);
    return nullptr;
}

void Bridge::OnMessage(const std::string &topic, const std::string &payload, bool retained)
{
    if (config.discovery && topic == config.statusTopic) {
        if (payload == "online") {
            LogInfo("Home Assistant is online: sending discovery again");
            for (auto &entry : seen)
                entry.second.described = false;
            PublishRemovals();
            PublishAll(true);
        }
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
    ControllerView *view = FindByKey(key);
    if (!view) {
        LogWarning("ignored " + topic + ": no controller " + key + " on this bridge");
        return;
    }
    if (device_settings_line_kind(device_settings_get(view->GetId()), line) != MODULE_OUTPUT) {
        LogWarning("ignored " + topic + ": line " + std::to_string(line) + " of " + key + " is not an output");
        return;
    }
    const SwitchCommand command = ParseSwitchPayload(payload);
    if (command == SwitchCommand::Invalid) {
        LogWarning("ignored " + topic + ": payload " + Quoted(payload) + " is not ON, OFF, 1 or 0");
        return;
    }
    ZelDeviceInterface *device = view->Device();
    if (!device) {
        LogWarning("ignored " + topic + ": controller " + key + " is not connected");
        return;
    }
    const bool on = command == SwitchCommand::On;
    if (!device->SetOutput(line, on))
        LogError("controller " + key + ": switching output " + std::to_string(line) + (on ? " on" : " off") +
                 " failed");
    // What the controller reports now is what gets published, whether the
    // command took or not; the published state is read back, not assumed.
    device->Poll();
    const std::string stateTopic = topics.Device(key) + "/output/" + std::to_string(line);
    published.erase(stateTopic);
    PublishController(view);
    if (view->Current())
        LogInfo("controller " + key + " output " + std::to_string(line) + " is " +
                (view->Output(line) ? PAYLOAD_ON : PAYLOAD_OFF));
}

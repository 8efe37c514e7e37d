// The discovery payload, built with nlohmann-json. Names from the settings
// file are bytes in UTF-8 or Latin-1; they go out as the window shows them.
#include "ha_discovery.h"

#include <nlohmann/json.hpp>

#include "settings_utf8.h"

using json = nlohmann::json;

namespace {

json Components(const TopicLayout &topics, const std::string &objectId,
                const ControllerDescription &controller)
{
    const std::string device = topics.Device(controller.key);
    json components = json::object();
    for (const auto &output : controller.outputs) {
        const std::string id = "output_" + std::to_string(output.first);
        const std::string topic = device + "/output/" + std::to_string(output.first);
        components[id] = {{"platform", "switch"},
                          {"name", SettingsTextToUtf8(output.second)},
                          {"unique_id", objectId + "_" + id},
                          {"state_topic", topic},
                          {"command_topic", topic + "/set"},
                          {"payload_on", std::string(PAYLOAD_ON)},
                          {"payload_off", std::string(PAYLOAD_OFF)}};
    }
    for (const auto &input : controller.inputs) {
        const std::string k = std::to_string(input.first);
        const std::string topic = device + "/input/" + k;
        const std::string name = SettingsTextToUtf8(input.second);
        components["input_" + k] = {
            {"platform", "binary_sensor"},           {"name", name},
            {"unique_id", objectId + "_input_" + k}, {"state_topic", topic},
            {"payload_on", std::string(PAYLOAD_ON)}, {"payload_off", std::string(PAYLOAD_OFF)}};
        components["counter_" + k] = {{"platform", "sensor"},
                                      {"name", name + " counter"},
                                      {"unique_id", objectId + "_counter_" + k},
                                      {"state_topic", topic + "/counter"},
                                      {"state_class", "total_increasing"}};
    }
    for (const auto &sensor : controller.sensors) {
        const std::string &rom = sensor.first;
        components["temperature_" + rom] = {
            {"platform", "sensor"},
            {"name", SettingsTextToUtf8(sensor.second)},
            {"unique_id", objectId + "_temperature_" + rom},
            {"state_topic", device + "/temperature/" + rom},
            {"device_class", "temperature"},
            {"unit_of_measurement", "°C"},
            {"state_class", "measurement"},
            {"suggested_display_precision", 1},
            // The markers arrive as "unavailable"; None makes the state unknown.
            {"value_template",
             std::string("{{ None if value == '") + PAYLOAD_UNAVAILABLE + "' else value }}"}};
    }
    return components;
}

} // namespace

bool operator==(const ControllerDescription &a, const ControllerDescription &b)
{
    return a.key == b.key && a.name == b.name && a.manufacturer == b.manufacturer &&
           a.serialNumber == b.serialNumber && a.firmware == b.firmware && a.outputs == b.outputs &&
           a.inputs == b.inputs && a.sensors == b.sensors;
}

std::string DiscoveryObjectId(const std::string &hostPart, const std::string &key)
{
    return "zel_" + hostPart + "_" + key;
}

std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &objectId)
{
    return discoveryPrefix + "/device/" + objectId + "/config";
}

ComponentPlatforms DiscoveryComponents(const ControllerDescription &controller)
{
    // The ids and platforms do not depend on the topics.
    const json components = Components(TopicLayout("", ""), "", controller);
    ComponentPlatforms platforms;
    for (const auto &c : components.items())
        platforms[c.key()] = c.value()["platform"].get<std::string>();
    return platforms;
}

std::string DiscoveryPayload(const TopicLayout &topics, const std::string &objectId,
                             const ControllerDescription &controller, const std::string &version,
                             const ComponentPlatforms &removed)
{
    const std::string device = topics.Device(controller.key);
    json dev = {{"identifiers", json::array({objectId})},
                {"name", SettingsTextToUtf8(controller.name)},
                {"model", "ZEL0xx"}};
    if (!controller.manufacturer.empty())
        dev["manufacturer"] = controller.manufacturer;
    if (!controller.serialNumber.empty())
        dev["serial_number"] = controller.serialNumber;
    if (controller.firmware)
        dev["sw_version"] = std::to_string(controller.firmware);

    json components = Components(topics, objectId, controller);
    for (const auto &gone : removed)
        if (!components.contains(gone.first))
            components[gone.first] = {{"platform", gone.second}};

    const json payload = {
        {"device", dev},
        {"origin", {{"name", "zel-mqtt"}, {"sw_version", version}}},
        {"availability", json::array({{{"topic", topics.BridgeAvailability()}},
                                      {{"topic", device + "/availability"}}})},
        {"availability_mode", "all"},
        {"qos", 1},
        {"components", components},
    };
    // The USB strings are ASCII and the names converted above; nothing is
    // left to replace, but a payload must never throw.
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string DiscoveryState::Next(const TopicLayout &topics, const std::string &objectId,
                                 const ControllerDescription &controller,
                                 const std::string &version)
{
    if (!lastPayload.empty() && removed.empty() && objectId == lastObjectId &&
        controller == lastDescription)
        return std::string();
    pendingDescription = controller;
    pendingObjectId = objectId;
    pendingComponents = DiscoveryComponents(controller);
    pendingRemoved.clear();
    for (const auto &component : known)
        if (!pendingComponents.count(component.first))
            pendingRemoved.insert(component);
    pendingPayload = DiscoveryPayload(topics, objectId, controller, version, pendingRemoved);
    return pendingPayload == lastPayload ? std::string() : pendingPayload;
}

void DiscoveryState::Sent()
{
    lastPayload = pendingPayload;
    lastDescription = pendingDescription;
    lastObjectId = pendingObjectId;
    known = pendingComponents;
    removed = pendingRemoved;
}

// The discovery payload, built with nlohmann-json. Names from the settings
// file may be Latin-1: invalid UTF-8 is replaced rather than thrown on.
#include "ha_discovery.h"

#include <nlohmann/json.hpp>

using json = nlohmann::json;

std::string DiscoveryObjectId(const std::string &hostPart, const std::string &key)
{
    return "zel_" + hostPart + "_" + key;
}

std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &objectId)
{
    return discoveryPrefix + "/device/" + objectId + "/config";
}

std::string DiscoveryPayload(const TopicLayout &topics, const std::string &objectId,
                             const ControllerDescription &controller, const std::string &version)
{
    const std::string device = topics.Device(controller.key);
    json dev = {{"identifiers", json::array({objectId})},
                {"name", controller.name},
                {"model", "ZEL0xx"},
                {"serial_number", controller.key}};
    if (controller.firmware)
        dev["sw_version"] = std::to_string(controller.firmware);

    json components = json::object();
    for (const auto &output : controller.outputs) {
        const std::string id = "output_" + std::to_string(output.first);
        const std::string topic = device + "/output/" + std::to_string(output.first);
        components[id] = {{"platform", "switch"},
                          {"name", output.second},
                          {"unique_id", objectId + "_" + id},
                          {"state_topic", topic},
                          {"command_topic", topic + "/set"},
                          {"payload_on", std::string(PAYLOAD_ON)},
                          {"payload_off", std::string(PAYLOAD_OFF)}};
    }
    for (const auto &input : controller.inputs) {
        const std::string k = std::to_string(input.first);
        const std::string topic = device + "/input/" + k;
        components["input_" + k] = {{"platform", "binary_sensor"},
                                    {"name", input.second},
                                    {"unique_id", objectId + "_input_" + k},
                                    {"state_topic", topic},
                                    {"payload_on", std::string(PAYLOAD_ON)},
                                    {"payload_off", std::string(PAYLOAD_OFF)}};
        components["counter_" + k] = {{"platform", "sensor"},
                                      {"name", input.second + " counter"},
                                      {"unique_id", objectId + "_counter_" + k},
                                      {"state_topic", topic + "/counter"},
                                      {"state_class", "total_increasing"}};
    }
    for (const auto &sensor : controller.sensors) {
        const std::string &rom = sensor.first;
        components["temperature_" + rom] = {
            {"platform", "sensor"},
            {"name", sensor.second},
            {"unique_id", objectId + "_temperature_" + rom},
            {"state_topic", device + "/temperature/" + rom},
            {"device_class", "temperature"},
            {"unit_of_measurement", "°C"},
            {"state_class", "measurement"},
            {"suggested_display_precision", 1},
            // The markers arrive as "unavailable"; None makes the state unknown.
            {"value_template", std::string("{{ None if value == '") + PAYLOAD_UNAVAILABLE + "' else value }}"}};
    }

    const json payload = {
        {"device", dev},
        {"origin", {{"name", "zel-mqtt"}, {"sw_version", version}}},
        {"availability", json::array({{{"topic", topics.BridgeAvailability()}}, {{"topic", device + "/availability"}}})},
        {"availability_mode", "all"},
        {"qos", 1},
        {"components", components},
    };
    return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

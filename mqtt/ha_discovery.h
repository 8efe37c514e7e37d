// Home Assistant MQTT discovery, device-based: one retained message per
// controller on <discovery prefix>/device/<object id>/config with the
// device, the origin, the availability (bridge and controller, both needed)
// and one component per output, input, counter and temperature sensor.
#ifndef ZEL_MQTT_HA_DISCOVERY_H
#define ZEL_MQTT_HA_DISCOVERY_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "topics.h"

struct ControllerDescription {
    std::string key;  // topic level of the controller, DeviceKey(id)
    std::string name; // from the settings file (bytes; not always UTF-8)
    int32_t firmware = 0; // 0: not known yet
    std::vector<std::pair<int, std::string>> outputs; // line 0-11, name
    std::vector<std::pair<int, std::string>> inputs;  // module line 0-7, name
    std::vector<std::pair<std::string, std::string>> sensors; // ROM code, name
};

// Stable across restarts and unique across computers: "zel_<host part>_<key>".
std::string DiscoveryObjectId(const std::string &hostPart, const std::string &key);
std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &objectId);
std::string DiscoveryPayload(const TopicLayout &topics, const std::string &objectId,
                             const ControllerDescription &controller, const std::string &version);

#endif

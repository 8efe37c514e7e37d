// Home Assistant MQTT discovery, device-based: one retained message per
// controller on <discovery prefix>/device/<object id>/config with the
// device, the origin, the availability (bridge and controller, both needed)
// and one component per output, input, counter and temperature sensor.
// A component that goes away is sent once with its platform only, which is
// how Home Assistant removes it, and left out after that.
#ifndef ZEL_MQTT_HA_DISCOVERY_H
#define ZEL_MQTT_HA_DISCOVERY_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "topics.h"

struct ControllerDescription {
    std::string key;          // topic level of the controller, DeviceKey(id)
    std::string name;         // from the settings file (bytes; not always UTF-8)
    std::string manufacturer; // the USB manufacturer string; empty: not known
    std::string serialNumber; // the USB serial-number string; empty: not known
    int32_t firmware = 0;     // 0: not known yet
    std::vector<std::pair<int, std::string>> outputs;         // line 0-11, name
    std::vector<std::pair<int, std::string>> inputs;          // module line 0-7, name
    std::vector<std::pair<std::string, std::string>> sensors; // ROM code, name
};

bool operator==(const ControllerDescription &a, const ControllerDescription &b);
inline bool operator!=(const ControllerDescription &a, const ControllerDescription &b)
{
    return !(a == b);
}

// Component id (the key under "components") to its platform.
using ComponentPlatforms = std::map<std::string, std::string>;

// Stable across restarts and unique across computers: "zel_<host part>_<key>".
std::string DiscoveryObjectId(const std::string &hostPart, const std::string &key);
std::string DiscoveryTopic(const std::string &discoveryPrefix, const std::string &objectId);
// Every component the description gives, with its platform.
ComponentPlatforms DiscoveryComponents(const ControllerDescription &controller);
// The payload for the description; `removed` are sent as {"platform": ...}
// only. Names from the settings file go out as SettingsTextToUtf8 gives them.
std::string DiscoveryPayload(const TopicLayout &topics, const std::string &objectId,
                             const ControllerDescription &controller, const std::string &version,
                             const ComponentPlatforms &removed = {});

// What Home Assistant was last told about one controller, and so what it
// must be told next: the description when it changed, and the components it
// still knows that the description has lost. Whatever fills the description
// only changes it; this works out the messages.
class DiscoveryState {
public:
    // The payload to publish now; empty when the last one sent on this
    // connection says it all.
    std::string Next(const TopicLayout &topics, const std::string &objectId,
                     const ControllerDescription &controller, const std::string &version);
    // The payload Next gave last has gone out. After one that removed
    // components, the next Next gives the same description without them.
    void Sent();
    // The components the payload sent last removed; until the one without
    // them has gone out, a removal is pending.
    const ComponentPlatforms &Removed() const { return removed; }
    bool RemovalPending() const { return !removed.empty(); }
    // The next Next gives the payload even when unchanged (a new
    // connection, Home Assistant started again). What Home Assistant knows
    // is kept: a removal still goes out.
    void Forget() { lastPayload.clear(); }

private:
    // The description the payload sent last was made of: the same one again
    // needs no payload built (the bridge asks at every state change).
    ControllerDescription lastDescription;
    std::string lastObjectId;
    ComponentPlatforms known;   // in the last payload sent, as full components
    std::string lastPayload;    // as sent on this connection; empty: none yet
    ComponentPlatforms removed; // sent platform-only in the last payload sent
    std::string pendingPayload; // from the last Next
    ComponentPlatforms pendingComponents;
    ComponentPlatforms pendingRemoved;
    ControllerDescription pendingDescription;
    std::string pendingObjectId;
};

#endif

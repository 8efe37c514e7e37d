// Where the bridge publishes and listens, and how its payloads read.
// Under <prefix>/<host part>/:
//   bridge/availability                 online | offline (retained, the will)
//   <id>/availability                   online | offline (retained)
//   <id>/output/<line>                  ON | OFF | None (retained), lines 0-11
//   <id>/output/<line>/set              commands: ON, OFF, 1, 0 (any case)
//   <id>/input/<k>                      ON | OFF | None (retained), module line 0-7
//   <id>/input/<k>/counter              0-65535 (retained)
//   <id>/temperature/<rom>              degrees C, or "unavailable" (retained)
//   <id>/firmware, <id>/module/<slot>   version; none | input | output | unknown
// <id> is the controller id as lower-case hex ("%04x").
#ifndef ZEL_MQTT_TOPICS_H
#define ZEL_MQTT_TOPICS_H

#include <stdint.h>

#include <string>

class TopicLayout {
public:
    TopicLayout(const std::string &prefix, const std::string &hostPart);

    const std::string &Base() const { return base; }
    std::string BridgeAvailability() const { return base + "/bridge/availability"; }
    std::string Device(const std::string &key) const { return base + "/" + key; }
    // The one subscription that receives every command for this host.
    std::string CommandPattern() const { return base + "/+/output/+/set"; }

    // Splits "<base>/<key>/output/<line>/set"; false for anything else,
    // with `why` for the log.
    bool ParseCommandTopic(const std::string &topic, std::string &key, int &line,
                           std::string &why) const;

private:
    std::string base;
};

std::string DeviceKey(int id);

enum class SwitchCommand { On, Off, Invalid };
// "ON", "OFF", "1", "0" in any case, surrounding blanks allowed.
SwitchCommand ParseSwitchPayload(const std::string &payload);

extern const char PAYLOAD_ON[];
extern const char PAYLOAD_OFF[];
extern const char PAYLOAD_ONLINE[];
extern const char PAYLOAD_OFFLINE[];
extern const char PAYLOAD_UNAVAILABLE[];
// A line whose state cannot be told: Home Assistant shows it as unknown.
extern const char PAYLOAD_UNKNOWN[];

#endif

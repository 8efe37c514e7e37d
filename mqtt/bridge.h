// The bridge: the controllers of the service core, polled on one thread,
// every controller's state published to the broker on change and at each
// refresh, commands to output lines carried out and confirmed through the
// core, Home Assistant discovery kept in step with the controllers and
// their names. One thread does everything, so the model needs no locking.
#ifndef ZEL_MQTT_BRIDGE_H
#define ZEL_MQTT_BRIDGE_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "bridge_config.h"
#include "ha_discovery.h"
#include "mqtt_link.h"
#include "service_core.h"
#include "topics.h"

class Bridge {
public:
    using Clock = std::chrono::steady_clock;

    // The settings file must be loaded before (settings_load).
    explicit Bridge(const BridgeConfig &config);
    ~Bridge();

    // Scans for controllers and starts connecting; false with `error` for
    // a client setup that can never work. An absent broker is not an error.
    bool Start(std::string &error);
    // One turn: the network until the next poll is due, then the poll and
    // what it changed. Never blocks longer than one poll period plus the
    // controllers' transfers.
    void RunOnce();
    void RunUntil(const std::atomic<bool> &stop);
    // Marks the controllers and the bridge offline and disconnects cleanly.
    void Stop();

    const TopicLayout &Topics() const { return topics; }
    MqttLink &Link() { return *link; }
    DeviceTracker &Devices() { return core.Devices(); }
    int Ticks() const { return core.Ticks(); }

private:
    // What the bridge knows of one controller beyond its view: its topic
    // level, what it is (names, line kinds, firmware, every sensor seen),
    // what Home Assistant was told of it, and whether that is the
    // description as it is now (else discovery goes out at the next turn).
    struct Seen {
        std::string key;
        ControllerDescription description;
        DiscoveryState discovery;
        std::string modules[2];
        std::map<std::string, std::string> sensors; // ROM code to name, every one seen
        bool online = false;
        bool described = false;
    };

    void OnConnected();
    void OnMessage(const std::string &topic, const std::string &payload, bool retained);
    void HandleCommand(const std::string &topic, const std::string &payload);
    void OfflineIfUnknown(const std::string &topic, const std::string &payload);
    // Every controller that changed since the last call; with `everything`,
    // all of them.
    void PublishAll(bool everything);
    void PublishController(const StateView *view);
    void PublishRemovals();
    Seen &Known(const StateView *view);
    void Describe(const StateView *view, Seen &known);
    void SendDiscovery(Seen &known);
    // Home Assistant said "online": discovery goes out again after a random
    // delay; more "online" in the meantime change nothing.
    void ScheduleRediscovery();
    void Rediscover();
    // Publishes only when the payload differs from what this connection
    // last carried on the topic (retained).
    void Put(const std::string &topic, const std::string &payload);
    // Removes a retained message this connection published, if any.
    void Clear(const std::string &topic);

    BridgeConfig config;
    TopicLayout topics;
    ServiceCore core;
    std::unique_ptr<MqttLink> link;
    std::unordered_map<std::string, std::string> published;
    std::map<const StateView *, Seen> seen;
    Clock::time_point nextRefresh;
    bool rediscoveryDue = false;
    Clock::time_point rediscoveryAt;
    std::minstd_rand random;
};

#endif

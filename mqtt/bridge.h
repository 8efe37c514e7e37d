// The bridge: the controllers followed by the headless device tracker and
// polled on one thread, every controller's state published to the broker on
// change and at each refresh, commands to output lines carried out and
// confirmed, Home Assistant discovery kept in step. One thread does
// everything, so the model needs no locking.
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
#include "device_tracker.h"
#include "ha_discovery.h"
#include "mqtt_link.h"
#include "state_view.h"
#include "topics.h"
#include "unopenable_log.h"

class Bridge : public StateListener {
public:
    using Clock = std::chrono::steady_clock;

    // The settings file must be loaded before (settings_load).
    explicit Bridge(const BridgeConfig &config);
    ~Bridge() override;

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

    void OnStateChange(const StateView &view, const StateChange &change) override;

    const TopicLayout &Topics() const { return topics; }
    MqttLink &Link() { return *link; }
    DeviceTracker &Devices() { return tracker; }
    int Ticks() const { return ticks; }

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
        std::set<std::string> roms;
        bool online = false;
        bool described = false;
        bool attachedOnce = false; // its lines come from the controller, not the settings
    };

    void Tick();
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
    StateView *FindByKey(const std::string &key);

    BridgeConfig config;
    TopicLayout topics;
    DeviceTracker tracker;
    UnopenableLog unopenableLog;
    std::unique_ptr<MqttLink> link;
    std::unordered_map<std::string, std::string> published;
    std::map<const StateView *, Seen> seen;
    std::set<const StateView *> changed;
    Clock::time_point nextTick;
    Clock::time_point nextRefresh;
    bool rediscoveryDue = false;
    Clock::time_point rediscoveryAt;
    std::minstd_rand random;
    int ticks = 0;
};

#endif

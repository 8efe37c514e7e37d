// The bridge: the device model polled on one thread, every controller's
// state published to the broker on change and at each refresh, commands to
// output lines carried out and confirmed, Home Assistant discovery kept in
// step. One thread does everything, so the model needs no locking.
#ifndef ZEL_MQTT_BRIDGE_H
#define ZEL_MQTT_BRIDGE_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "bridge_config.h"
#include "controller_view.h"
#include "ha_discovery.h"
#include "mqtt_link.h"
#include "topics.h"
#include "zel_devlist.h"

// The device list of the bridge: after every rescan it also attaches the
// controllers the window keeps hidden (Show = Never). They are hidden from
// the window's list, not from the house; only Ignore keeps one out.
class BridgeDevList : public ZelDevList {
public:
    void Rescan(bool userInitiated) override;
};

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
    const BridgeConfig &Config() const { return config; }
    MqttLink &Link() { return *link; }
    BridgeDevList &Devices() { return devices; }
    int Ticks() const { return ticks; }

private:
    // What the bridge knows of one controller beyond its view: what it
    // is (names and line kinds from the settings, read again at every new
    // attachment; firmware; every sensor seen) and whether that has gone out.
    struct Seen {
        unsigned attachment = ~0u;
        ControllerDescription description;
        int modules[2] = {0, 0};
        std::set<std::string> roms;
        bool online = false;
        bool described = false;
    };

    void Tick();
    void OnConnected();
    void OnMessage(const std::string &topic, const std::string &payload, bool retained);
    void HandleCommand(const std::string &topic, const std::string &payload);
    void PublishController(ControllerView *view);
    // Every controller whose view changed; with `everything`, all of them.
    void PublishAll(bool everything);
    void PublishRemovals();
    void Describe(ControllerView *view, Seen &known);
    void SendDiscovery(Seen &known);
    // Publishes only when the payload differs from what this connection
    // last carried on the topic (retained).
    void Put(const std::string &topic, const std::string &payload);
    ControllerView *FindByKey(const std::string &key) const;

    BridgeConfig config;
    TopicLayout topics;
    BridgeDevList devices;
    ControllerViews views;
    std::unique_ptr<MqttLink> link;
    std::unordered_map<std::string, std::string> published;
    std::map<int, Seen> seen;
    Clock::time_point nextTick;
    Clock::time_point nextRefresh;
    Clock::time_point nextRescan;
    int ticks = 0;
};

#endif

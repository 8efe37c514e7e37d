// One connection to the MQTT broker through libmosquitto, driven from the
// caller's thread: Service() runs the network for a while, reconnects with
// backoff for as long as the program runs and calls back on the same thread.
#ifndef ZEL_MQTT_MQTT_LINK_H
#define ZEL_MQTT_MQTT_LINK_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bridge_config.h"

struct mosquitto;
struct mosquitto_message;

class MqttLink {
public:
    using Clock = std::chrono::steady_clock;

    // The will is published by the broker when the connection dies without
    // a clean disconnect: `willPayload` on `willTopic`, retained.
    MqttLink(const BrokerConfig &config, const std::string &willTopic,
             const std::string &willPayload);
    // What the takeover warning suggests as the likely twin: the bridge's
    // host part (empty: not named).
    void SetHostPart(const std::string &part) { hostPart = part; }

    // A connection lost sooner than this after it was made is no reason to
    // come back at once: the next try waits as after a failed one.
    static constexpr std::chrono::seconds kStableConnection{10};
    // The first wait once the connection looks taken over by another client
    // with our client id (two short connections in a row); it doubles at
    // each further one, up to the configured maximum.
    static constexpr std::chrono::seconds kTakeoverWait{10};
    ~MqttLink();

    // Sets up the client (credentials, TLS, will) and starts the first
    // connection attempt. False only for a setup the broker can never
    // accept (a bad TLS file, say); an unreachable broker is retried.
    bool Start(std::string &error);

    // Runs the network for at most `timeoutMs` (less when something
    // arrives): sends, receives, keeps alive, reconnects when due.
    void Service(int timeoutMs);

    bool Connected() const { return state == State::Up; }
    // Connections made so far (each reconnect counts).
    int Connections() const { return connections; }

    // Queues one message; false when not connected. Nothing outlives a
    // connection: what it left unacknowledged is dropped, and everything is
    // published again, as it is then, on the next connection.
    bool Publish(const std::string &topic, const std::string &payload, bool retain);
    // Remembered, and subscribed again on every connection.
    void Subscribe(const std::string &pattern);

    // Publishes the last words, waits up to `timeoutMs` for the broker to
    // take every queued message, then disconnects cleanly (no will).
    void Stop(const std::vector<std::pair<std::string, std::string>> &lastRetained, int timeoutMs);

    std::function<void()> onConnected;
    std::function<void(const std::string &topic, const std::string &payload, bool retained)>
        onMessage;

private:
    enum class State { Down, Connecting, Up };

    static void ConnectCallback(mosquitto *, void *self, int rc);
    static void DisconnectCallback(mosquitto *, void *self, int rc);
    static void MessageCallback(mosquitto *, void *self, const mosquitto_message *message);
    static void PublishCallback(mosquitto *, void *self, int mid);

    // A client with the credentials, TLS and will of the configuration.
    bool CreateClient(std::string &error);
    void Attempt();
    void Lost(const std::string &why);

    BrokerConfig config;
    std::string willTopic;
    std::string willPayload;
    mosquitto *client = nullptr;
    State state = State::Down;
    bool addressStored = false;
    bool freshClientDue = false; // the next attempt starts with a new client
    bool stopping = false;
    int connections = 0;
    int unacknowledged = 0;
    int backoffMs;
    int takeoverWaitMs;
    bool takeoverTold = false; // the clash is logged once
    int shortConnections = 0;  // lost within kStableConnection, in a row
    std::string hostPart;
    Clock::time_point upSince;
    Clock::time_point nextAttempt;
    std::vector<std::string> subscriptions;
};

#endif

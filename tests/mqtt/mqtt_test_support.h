// What the MQTT tests share: Debian's mosquitto broker on a loopback port
// of its own, a test client that records every message it sees, and a
// bridge run on the simulator in the test's own thread.
#ifndef ZEL_TESTS_MQTT_MQTT_TEST_SUPPORT_H
#define ZEL_TESTS_MQTT_MQTT_TEST_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "local_broker.h"

// The broker of a test.
using TestBroker = LocalBroker;

struct mosquitto;

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained;
};

// Subscribes to everything on the broker and keeps what arrives.
class TestClient {
public:
    explicit TestClient(int port, const std::string &subscription = "#");
    ~TestClient();

    void Publish(const std::string &topic, const std::string &payload, bool retain = false);
    std::vector<ReceivedMessage> Messages() const;
    void Clear();
    // The payload of the last message on `topic`; `found` says if there was one.
    std::string Last(const std::string &topic, bool *found = nullptr) const;
    bool Has(const std::string &topic, const std::string &payload) const;
    // Waits (without driving anything) for a message that satisfies `match`.
    bool WaitFor(const std::function<bool(const ReceivedMessage &)> &match,
                 std::chrono::milliseconds timeout);

private:
    static void OnMessage(mosquitto *, void *self, const struct mosquitto_message *message);
    mosquitto *client = nullptr;
    mutable std::mutex lock;
    std::condition_variable arrived;
    std::vector<ReceivedMessage> messages;
};

// Collects the bridge's log lines for the test that is running.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string &fragment) const;

private:
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

// A bridge configuration for tests: short poll, host part "testhost".
BridgeConfig TestBridgeConfig(int port);

// Runs the bridge in this thread until `done` holds or `timeout` passes.
bool RunBridgeUntil(Bridge &bridge, const std::function<bool()> &done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
void RunBridgeFor(Bridge &bridge, std::chrono::milliseconds time);

// Loads the test binary's settings file once (names, an ignored id, an
// always-shown absent id, names in Latin-1 and UTF-8).
void LoadTestSettings();

#endif

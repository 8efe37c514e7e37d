// The broker, the client and the bridge driver of the MQTT tests.
#include "mqtt_test_support.h"

#include <mosquitto.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "service_log.h"
#include "device_settings.h"
#include "settings_text.h"

// ---- TestClient ----

TestClient::TestClient(int port, const std::string &subscription)
{
    mosquitto_lib_init();
    // The null id lets libmosquitto make one up, so several clients can share a broker without
    // pushing each other off; it is allowed only with the clean session asked for here. `this`
    // comes back as `self` in OnMessage.
    client = mosquitto_new(nullptr, true, this);
    // The callback has to be in place before mosquitto_loop_start, because from then on messages
    // arrive on the library's own thread.
    mosquitto_message_callback_set(client, OnMessage);
    EXPECT_EQ(mosquitto_connect(client, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_subscribe(client, nullptr, subscription.c_str(), 1), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_start(client), MOSQ_ERR_SUCCESS);
}

TestClient::~TestClient()
{
    // The network thread must have ended before the client is destroyed and the members go, since
    // OnMessage uses the lock, the list and the condition variable.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
}

void TestClient::OnMessage(mosquitto *, void *self, const struct mosquitto_message *message)
{
    TestClient *test = static_cast<TestClient *>(self);
    // The library owns the message only for the length of the callback, so the texts are copied.
    // An empty message can come with a null payload, which is then read with length 0.
    ReceivedMessage received{
        message->topic,
        std::string(static_cast<const char *>(message->payload),
                    message->payload ? static_cast<size_t>(message->payloadlen) : 0),
        message->retain};
    {
        // The lock is released before the notify, so a woken WaitFor does not run straight into a
        // mutex that is still held.
        std::lock_guard<std::mutex> hold(test->lock);
        test->messages.push_back(received);
    }
    test->arrived.notify_all();
}

void TestClient::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    // Sent with QoS 1. Success here means that the library took the message, not that the broker
    // has acknowledged it.
    EXPECT_EQ(mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain),
              MOSQ_ERR_SUCCESS);
}

std::vector<ReceivedMessage> TestClient::Messages() const
{
    std::lock_guard<std::mutex> hold(lock);
    return messages;
}

void TestClient::Clear()
{
    std::lock_guard<std::mutex> hold(lock);
    messages.clear();
}

std::string TestClient::Last(const std::string &topic, bool *found) const
{
    std::lock_guard<std::mutex> hold(lock);
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (m->topic == topic) {
            if (found)
                *found = true;
            return m->payload;
        }
    }
    if (found)
        *found = false;
    return "";
}

bool TestClient::Has(const std::string &topic, const std::string &payload) const
{
    // `found` keeps "no message yet" apart from "an empty payload": Has(topic, "") is false until
    // something arrives. Last takes the lock itself and the mutex is not recursive, so it must not
    // be held here.
    bool found = false;
    const std::string last = Last(topic, &found);
    return found && last == payload;
}

bool TestClient::WaitFor(const std::function<bool(const ReceivedMessage &)> &match,
                         std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(lock);
    // The whole list is checked first, so a message that came before the call counts too; call
    // Clear to wait for a new one. `match` runs with the lock held: calling Messages, Last or Has
    // of the same client from it would deadlock.
    return arrived.wait_for(hold, timeout, [&] {
        for (const ReceivedMessage &m : messages)
            if (match(m))
                return true;
        return false;
    });
}

// ---- LogCapture ----

LogCapture::LogCapture()
{
    // The sink holds a bare `this`, so it must be taken out again before the object goes; the
    // destructor does that.
    SetLogSink([this](LogLevel, const std::string &text) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(text);
    });
}

LogCapture::~LogCapture()
{
    SetLogSink(nullptr);
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> hold(lock);
    return lines;
}

bool LogCapture::Contains(const std::string &fragment) const
{
    for (const std::string &line : Lines())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

// ---- the bridge ----

BridgeConfig TestBridgeConfig(int port)
{
    BridgeConfig config;
    config.broker.host = "127.0.0.1";
    config.broker.port = port;
    config.broker.reconnectMinMs = 50;
    config.broker.reconnectMaxMs = 200;
    config.hostPart = "testhost";
    config.pollMs = 20;
    config.refreshSeconds = 3600;
    config.rescanSeconds = 1;
    config.rediscoveryMinMs = 50;
    config.rediscoveryMaxMs = 150;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return.
    EXPECT_TRUE(FinishBridgeConfig(config, error)) << error;
    return config;
}

bool RunBridgeUntil(Bridge &bridge, const std::function<bool()> &done,
                    std::chrono::milliseconds timeout)
{
    // `done` is asked after each pass and once more at the end, so a zero timeout still gets one
    // check. A pass is not cut short: the call can overrun the timeout by the length of one
    // RunOnce.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        bridge.RunOnce();
        if (done())
            return true;
    }
    return done();
}

void RunBridgeFor(Bridge &bridge, std::chrono::milliseconds time)
{
    RunBridgeUntil(
        bridge, [] { return false; }, time);
}

void LoadTestSettings()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the load, so a failed load fails the test that asked for it and is not tried
    // again by the next one.
    loaded = true;
    // The literals are split after the hex escapes because an escape takes every hex digit that
    // follows: unsplit, "\xfc" and "che" would read as \xfcc.
    ASSERT_TRUE(LoadSettingsText(std::string(kBoilerRoomSettings) +
                                 "\n[Device 0a2f]\nShow = Always\nName = Garage\n"
                                 "\n[Device 0b0b]\nShow = Never\nName = Hidden in the window\n"
                                 "\n[Device 0c0c]\nName = Caf\xe9 (Latin-1)\n"
                                 "Line:0 = K\xfc"
                                 "che\n"
                                 "Line:1 = K\xc3\xbc"
                                 "che (UTF-8)\n"
                                 "Sensor:0000000000004428 = Au\xdf"
                                 "en\n"));
}

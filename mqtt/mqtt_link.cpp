// The broker connection on libmosquitto's own loop function, so that the
// bridge keeps one thread: the model, the commands and the network never
// run concurrently. Connections are made asynchronously; a broker that is
// down or refuses us is tried again after 1, 2, 4 ... s up to the maximum,
// and so is one that closes a connection within seconds of making it. A
// broker closes the older of two connections with one client id, without
// a word in MQTT 3.1.1: two such closes in a row are taken for another
// client with our id, logged once, and answered by yielding for longer and
// longer, so two bridges with one id do not take turns many times a second.
#include "mqtt_link.h"

#include <errno.h>
#include <mosquitto.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "service_log.h"

namespace {

void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

const char SYSTEM_CA_PATH[] = "/etc/ssl/certs";

} // namespace

MqttLink::MqttLink(const BrokerConfig &c, const std::string &topic, const std::string &payload)
    : config(c), willTopic(topic), willPayload(payload), backoffMs(c.reconnectMinMs),
      takeoverWaitMs(static_cast<int>(std::chrono::milliseconds(kTakeoverWait).count())),
      nextAttempt(Clock::now())
{
    InitLibraryOnce();
}

MqttLink::~MqttLink()
{
    if (client)
        mosquitto_destroy(client);
}

bool MqttLink::Start(std::string &error)
{
    if (!CreateClient(error))
        return false;
    LogInfo("broker " + config.host + ":" + std::to_string(config.port) +
            (config.tls ? " (TLS)" : "") + ", client id " + config.clientId);
    Attempt();
    return true;
}

bool MqttLink::CreateClient(std::string &error)
{
    client = mosquitto_new(config.clientId.c_str(), true, this);
    if (!client) {
        error = "cannot create the MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(client, ConnectCallback);
    mosquitto_disconnect_callback_set(client, DisconnectCallback);
    mosquitto_message_callback_set(client, MessageCallback);
    mosquitto_publish_callback_set(client, PublishCallback);
    // A round of 64 controllers can change hundreds of topics at once;
    // holding QoS 1 messages back 20 at a time would delay the last ones by
    // as many round trips.
    mosquitto_max_inflight_messages_set(client, 0);

    int rc = MOSQ_ERR_SUCCESS;
    const char *step = "MQTT client setup"; // what a failure is reported as
    if (!config.username.empty())
        rc = mosquitto_username_pw_set(client, config.username.c_str(),
                                       config.password.empty() ? nullptr : config.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && config.tls) {
        const char *caFile = config.caFile.empty() ? nullptr : config.caFile.c_str();
        rc = mosquitto_tls_set(client, caFile, caFile ? nullptr : SYSTEM_CA_PATH,
                               config.certFile.empty() ? nullptr : config.certFile.c_str(),
                               config.keyFile.empty() ? nullptr : config.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            step = "TLS setup";
    }
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(client, willTopic.c_str(), static_cast<int>(willPayload.size()),
                                willPayload.data(), 1, true);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    error = std::string(step) + ": " + mosquitto_strerror(rc);
    // No half-made client is left behind.
    mosquitto_destroy(client);
    client = nullptr;
    return false;
}

void MqttLink::Attempt()
{
    if (freshClientDue) {
        // libmosquitto sends the messages a lost connection left
        // unacknowledged again after the next CONNACK, behind what the new
        // connection publishes first: a stale state would overwrite the
        // current one on the broker. A new client starts with none of them.
        mosquitto_destroy(client);
        client = nullptr;
        addressStored = false;
        std::string error;
        if (!CreateClient(error)) {
            Lost(error);
            return;
        }
        freshClientDue = false;
    }
    state = State::Connecting;
    // connect_async stores the address even when its first try fails, so
    // every later try is a reconnect.
    const int rc = addressStored ? mosquitto_reconnect_async(client)
                                 : mosquitto_connect_async(client, config.host.c_str(), config.port,
                                                           config.keepaliveSeconds);
    addressStored = true;
    if (rc != MOSQ_ERR_SUCCESS) {
        Lost(rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno))
                                  : std::string(mosquitto_strerror(rc)));
    }
}

void MqttLink::Lost(const std::string &why)
{
    const bool wasUp = state == State::Up;
    const Clock::time_point now = Clock::now();
    state = State::Down;
    unacknowledged = 0;
    // Not destroyed here: this may run inside the client's own callback.
    if (wasUp || !client)
        freshClientDue = true;
    if (stopping)
        return;
    if (wasUp && now - upSince >= kStableConnection) {
        shortConnections = 0;
        backoffMs = config.reconnectMinMs;
        LogWarning("lost the broker (" + why + "); reconnecting");
        nextAttempt = now;
        return;
    }
    int waitMs = backoffMs;
    backoffMs = std::min(backoffMs * 2, config.reconnectMaxMs);
    if (wasUp && ++shortConnections >= 2) {
        // Closed soon after it was made, twice in a row, while every
        // connect succeeds: the broker hands our client id to another
        // client each time, and us back the next.
        if (!takeoverTold) {
            LogWarning("the broker closed the connection soon after making it, twice in a row: "
                       "another client uses client id " +
                       config.clientId + "; is a second zel-mqtt running" +
                       (hostPart.empty() ? std::string() : " with host part " + hostPart) +
                       "? Give each bridge its own client_id (or host_part). Until then this "
                       "one waits " +
                       std::to_string(takeoverWaitMs / 1000) +
                       " s before it connects again, and twice as long each time");
            takeoverTold = true;
        }
        waitMs = std::max(waitMs, takeoverWaitMs);
        const int longest =
            std::max(config.reconnectMaxMs,
                     static_cast<int>(std::chrono::milliseconds(kTakeoverWait).count()));
        takeoverWaitMs = std::min(takeoverWaitMs * 2, longest);
    } else if (wasUp) {
        LogWarning("lost the broker (" + why + ") soon after connecting; next try in " +
                   std::to_string(waitMs) + " ms");
    } else {
        LogWarning("cannot reach the broker " + config.host + ":" + std::to_string(config.port) +
                   " (" + why + "); next try in " + std::to_string(waitMs) + " ms");
    }
    nextAttempt = now + std::chrono::milliseconds(waitMs);
}

void MqttLink::Service(int timeoutMs)
{
    if (timeoutMs < 0)
        timeoutMs = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (state == State::Down) {
        if (Clock::now() >= nextAttempt && !stopping)
            Attempt();
        if (state == State::Down) {
            std::this_thread::sleep_until(std::min(end, nextAttempt));
            return;
        }
    }
    const int rc = mosquitto_loop(client, timeoutMs, 1);
    if (rc != MOSQ_ERR_SUCCESS && state != State::Down) {
        const std::string why =
            rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno)) : mosquitto_strerror(rc);
        Lost(why);
    }
    // A loop that failed at once must not turn this into a busy spin.
    if (state == State::Down)
        std::this_thread::sleep_until(std::min(end, nextAttempt));
}

bool MqttLink::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    if (state != State::Up)
        return false;
    const int rc = mosquitto_publish(client, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogWarning("publish to " + topic + " failed: " + mosquitto_strerror(rc));
        return false;
    }
    ++unacknowledged;
    return true;
}

void MqttLink::Subscribe(const std::string &pattern)
{
    subscriptions.push_back(pattern);
    if (state == State::Up)
        mosquitto_subscribe(client, nullptr, pattern.c_str(), 1);
}

void MqttLink::Stop(const std::vector<std::pair<std::string, std::string>> &lastRetained,
                    int timeoutMs)
{
    if (!client)
        return;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (state == State::Up) {
        for (const auto &message : lastRetained)
            Publish(message.first, message.second, true);
        while (state == State::Up && unacknowledged > 0 && Clock::now() < end)
            mosquitto_loop(client, 50, 1);
    }
    stopping = true;
    if (state != State::Down) {
        mosquitto_disconnect(client);
        // Sends the DISCONNECT packet, so the broker drops the will.
        for (int i = 0; i < 10 && state != State::Down; ++i)
            mosquitto_loop(client, 20, 1);
    }
    state = State::Down;
}

void MqttLink::ConnectCallback(mosquitto *, void *self, int rc)
{
    MqttLink *link = static_cast<MqttLink *>(self);
    if (rc != 0) {
        // The broker refused us (credentials, client id): it closes the
        // connection, and the loop's error brings us to the next try.
        LogError(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        link->state = State::Connecting;
        return;
    }
    // The backoff stays until the connection has proved stable (Lost).
    link->state = State::Up;
    link->upSince = Clock::now();
    ++link->connections;
    LogInfo("connected to the broker " + link->config.host + ":" +
            std::to_string(link->config.port));
    for (const std::string &pattern : link->subscriptions)
        mosquitto_subscribe(link->client, nullptr, pattern.c_str(), 1);
    if (link->onConnected)
        link->onConnected();
}

void MqttLink::DisconnectCallback(mosquitto *, void *self, int rc)
{
    MqttLink *link = static_cast<MqttLink *>(self);
    if (link->state == State::Down)
        return;
    link->Lost(rc == 0 ? "disconnected" : "connection closed");
}

void MqttLink::MessageCallback(mosquitto *, void *self, const mosquitto_message *message)
{
    MqttLink *link = static_cast<MqttLink *>(self);
    if (!link->onMessage || !message->topic)
        return;
    const std::string payload(static_cast<const char *>(message->payload),
                              message->payload ? static_cast<size_t>(message->payloadlen) : 0);
    link->onMessage(message->topic, payload, message->retain);
}

void MqttLink::PublishCallback(mosquitto *, void *self, int)
{
    MqttLink *link = static_cast<MqttLink *>(self);
    if (link->unacknowledged > 0)
        --link->unacknowledged;
}

// zel-mqtt under load: 64 simulated controllers whose inputs switch and whose
// temperatures drift, bridged through a private mosquitto on loopback to a
// subscriber. Measures the messages per second that reach the subscriber,
// the latency from an input change on the simulator to its message at the
// subscriber (p50/p99; the poll period is part of it), and the CPU time of
// the bridge's thread per second: with 8 controllers polled every 200 ms and
// every 50 ms, and with 64 every 200 ms. Beside them, in the same run: the
// model alone polling the same controllers under the same changes (CPU),
// and a bare publish-to-subscriber round trip through the same broker.
//
//   build/bench/mqtt_bench [seconds per measurement, default 10]
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "service_log.h"
#include "device_settings.h"
#include "local_broker.h"
#include "zel_sim.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const int DEVICES = 64;
const int FIRST_ID = 0x4000;

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t index =
        static_cast<size_t>(std::lround(p / 100.0 * static_cast<double>(samples.size() - 1)));
    return samples[std::min(index, samples.size() - 1)];
}

// Latency samples: a change is noted with the message it must cause; the
// first such message to arrive closes it.
class Expectations {
public:
    bool Pending(const std::string &topic)
    {
        std::lock_guard<std::mutex> hold(lock);
        return open.count(topic) != 0;
    }
    void Expect(const std::string &topic, const std::string &payload)
    {
        std::lock_guard<std::mutex> hold(lock);
        open[topic] = {payload, Clock::now()};
    }
    void Arrived(const std::string &topic, const std::string &payload)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(lock);
        ++messages;
        auto found = open.find(topic);
        if (found == open.end() || found->second.first != payload)
            return;
        latencies.push_back(
            std::chrono::duration<double, std::milli>(now - found->second.second).count());
        open.erase(found);
    }
    void Reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        open.clear();
        latencies.clear();
        messages = 0;
    }
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> hold(lock);
        return latencies;
    }
    long Messages()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }

private:
    std::mutex lock;
    std::map<std::string, std::pair<std::string, Clock::time_point>> open;
    std::vector<double> latencies;
    long messages = 0;
};

// A subscriber on its own libmosquitto thread, feeding the expectations.
class Subscriber {
public:
    Subscriber(int port, const char *pattern, Expectations &expectations)
        : expectations(expectations)
    {
        client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client, [](mosquitto *, void *self,
                                                  const mosquitto_message *m) {
            static_cast<Subscriber *>(self)->expectations.Arrived(
                m->topic,
                std::string(static_cast<const char *>(m->payload), m->payload ? m->payloadlen : 0));
        });
        mosquitto_connect(client, "127.0.0.1", port, 30);
        mosquitto_subscribe(client, nullptr, pattern, 1);
        mosquitto_loop_start(client);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
    }
    mosquitto *Client() { return client; }

private:
    Expectations &expectations;
    mosquitto *client;
};

// Plugs controllers `from` to `to` - 1 of the bench's 64.
std::vector<zelsim::DeviceRef> PlugControllers(int from, int to)
{
    std::vector<zelsim::DeviceRef> refs;
    for (int i = from; i < to; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = FIRST_ID + i;
        spec.hwConfig = 0x46000004; // an input module in slot 0
        spec.sensors = {zelsim::MakeSensor({0x28, 1, static_cast<unsigned char>(i)}, 20 * 16),
                        zelsim::MakeSensor({0x28, 2, static_cast<unsigned char>(i)}, 30 * 16)};
        refs.push_back(zelsim::PlugController(spec));
    }
    return refs;
}

// About every 50 ms: one input switched and one temperature moved on 16 of
// the controllers, picked at random; an input whose last change has not been
// seen yet is left alone, so every change is one sample.
class Driver {
public:
    Driver(const std::vector<zelsim::DeviceRef> &refs, Expectations &expectations,
           const std::string &base)
        : refs(refs), expectations(expectations), base(base), inputs(refs.size() * 4, false),
          thread([this] { Run(); })
    {
    }
    ~Driver()
    {
        stop = true;
        thread.join();
    }

private:
    void Run()
    {
        std::mt19937 random(16);
        Clock::time_point next = Clock::now();
        while (!stop) {
            for (int n = 0; n < 16; ++n) {
                const int d = static_cast<int>(random() % refs.size());
                const int k = static_cast<int>(random() % 4);
                const std::string topic =
                    base + DeviceKey(FIRST_ID + d) + "/input/" + std::to_string(k);
                if (!base.empty() && expectations.Pending(topic))
                    continue;
                const size_t slot = static_cast<size_t>(d) * 4 + static_cast<size_t>(k);
                inputs[slot] = !inputs[slot];
                if (!base.empty())
                    expectations.Expect(topic, inputs[slot] ? PAYLOAD_ON : PAYLOAD_OFF);
                zelsim::SetInput(refs[static_cast<size_t>(d)], k, inputs[slot]);
                zelsim::SetTemperature(
                    refs[static_cast<size_t>(d)], static_cast<int>(random() % 2),
                    static_cast<int16_t>(20 * 16 + static_cast<int>(random() % 64)));
            }
            // A random gap, so changes fall anywhere in the poll period
            // rather than at a fixed phase of it.
            next += std::chrono::milliseconds(10 + random() % 81);
            std::this_thread::sleep_until(next);
        }
    }

    const std::vector<zelsim::DeviceRef> &refs;
    Expectations &expectations;
    std::string base; // empty: no latency samples (the model-only run)
    std::vector<bool> inputs;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void BrokerRoundTrip(LocalBroker &broker, double seconds)
{
    Expectations expectations;
    Subscriber subscriber(broker.Port(), "bench/#", expectations);
    mosquitto *publisher = mosquitto_new(nullptr, true, nullptr);
    mosquitto_connect(publisher, "127.0.0.1", broker.Port(), 30);
    mosquitto_loop_start(publisher);
    std::this_thread::sleep_for(300ms);
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    for (int n = 0; Clock::now() < end; ++n) {
        const std::string topic = "bench/" + std::to_string(n % 64);
        const std::string payload = std::to_string(n);
        expectations.Expect(topic, payload);
        mosquitto_publish(publisher, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true);
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);
    mosquitto_disconnect(publisher);
    mosquitto_loop_stop(publisher, true);
    mosquitto_destroy(publisher);
    const std::vector<double> latencies = expectations.Latencies();
    printf("mqtt_bridge_baseline what=broker_roundtrip samples=%zu latency_p50_ms=%.2f "
           "latency_p99_ms=%.2f\n",
           latencies.size(), Percentile(latencies, 50), Percentile(latencies, 99));
}

void ModelOnly(const std::vector<zelsim::DeviceRef> &refs, double seconds)
{
    // Followed as the bridge follows them, rescans included.
    DeviceTracker devices({}, nullptr);
    devices.SetRescanTicks(30 * 1000 / 200);
    devices.Rescan(false);
    Expectations unused;
    Driver driver(refs, unused, "");
    const double cpu = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Clock::time_point next = start; next < end; next += 200ms) {
        devices.Tick();
        std::this_thread::sleep_until(next + 200ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    printf("mqtt_bridge_baseline what=model_only devices=%d cpu_pct=%.2f\n", DEVICES,
           100.0 * (ThreadCpuSeconds() - cpu) / wall);
}

void Bridged(LocalBroker &broker, const std::vector<zelsim::DeviceRef> &refs, double seconds,
             int pollMs)
{
    BridgeConfig config;
    config.pollMs = pollMs;
    config.broker.host = "127.0.0.1";
    config.broker.port = broker.Port();
    config.hostPart = "bench";
    config.rescanSeconds = 30;
    std::string error;
    if (!FinishBridgeConfig(config, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    Expectations expectations;
    Subscriber subscriber(broker.Port(), "zel/bench/#", expectations);
    Bridge bridge(config);
    if (!bridge.Start(error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    // Connected and every controller published once before measuring.
    const Clock::time_point warm = Clock::now() + 2s;
    while (Clock::now() < warm)
        bridge.RunOnce();
    expectations.Reset();

    Driver driver(refs, expectations, "zel/bench/");
    const double cpu = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end)
        bridge.RunOnce();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuPct = 100.0 * (ThreadCpuSeconds() - cpu) / wall;
    const long messages = expectations.Messages();
    const std::vector<double> latencies = expectations.Latencies();
    printf("mqtt_bridge devices=%zu poll_ms=%d msgs_per_s=%.0f latency_p50_ms=%.1f "
           "latency_p99_ms=%.1f cpu_pct=%.2f "
           "samples=%zu\n",
           refs.size(), pollMs, static_cast<double>(messages) / wall, Percentile(latencies, 50),
           Percentile(latencies, 99), cpuPct, latencies.size());
    bridge.Stop();
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    if (seconds <= 0) {
        fprintf(stderr, "usage: mqtt_bench [seconds]\n");
        return 2;
    }
    SetLogSink([](LogLevel level, const std::string &text) {
        if (level != LogLevel::Info)
            fprintf(stderr, "bridge: %s\n", text.c_str());
    });
    // Names and module kinds come from the settings; an empty file will do.
    char path[] = "/tmp/zel_mqtt_bench_XXXXXX";
    close(mkstemp(path));
    settings_load(path);
    remove(path);

    mosquitto_lib_init();
    LocalBroker broker;
    BrokerRoundTrip(broker, std::min(seconds, 3.0));
    // Eight controllers polled at the default period and at 50 ms, then
    // all 64 at the default.
    std::vector<zelsim::DeviceRef> refs = PlugControllers(0, 8);
    Bridged(broker, refs, seconds, 200);
    Bridged(broker, refs, seconds, 50);
    const std::vector<zelsim::DeviceRef> more = PlugControllers(8, DEVICES);
    refs.insert(refs.end(), more.begin(), more.end());
    ModelOnly(refs, seconds);
    Bridged(broker, refs, seconds, 200);
    return 0;
}

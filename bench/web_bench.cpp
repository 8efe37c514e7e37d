// zel-web under load: 8 simulated controllers whose inputs switch four times
// a second, served by the web library in a process of its own, watched by
// 1 and then 20 event streams (as that many open pages) from this process.
// Measures the latency from an input change on the simulator to the event
// that shows it at each stream (p50/p99; the 200 ms poll period is part of
// it), the server process's CPU beyond what the same polls cost the model
// alone (a second process that only polls the same controllers under the
// same changes), and the server's resident memory. Then 500 open pages
// (streams that only read), and the page and a switch of a browser while
// 200 slow clients hold connections open (as a slowloris attack does, each
// sending a byte now and then and coming back when it is closed), beside the
// same without them: the latencies, the memory, and the polls per second.
//
//   build/bench/web_bench [seconds per measurement, default 10]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_settings.h"
#include "device_tracker.h"
#include "raw_connection.h"
#include "web_config.h"
#include "service_log.h"
#include "web_server.h"
#include "web_service.h"
#include "zel_sim.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const int DEVICES = 8;
const int FIRST_ID = 0x5000;
const int POLL_MS = 200;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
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

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMb(pid_t pid, const char *key = "VmRSS:")
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(strlen(key))) / 1024.0;
    return 0;
}

void PlugControllers()
{
    for (int i = 0; i < DEVICES; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = FIRST_ID + i;
        spec.version = 3000000;
        spec.hwConfig = 0x460000F4; // inputs in slot 0, outputs in slot 1
        spec.sensors = {zelsim::MakeSensor({0x28, static_cast<unsigned char>(i)}, 20 * 16 + i)};
        zelsim::PlugController(spec);
    }
}

// Switches one input four times a second, round the controllers, and
// tells `out` (a pipe) "DEVICE INPUT STATE TIME_NS" of each change.
void DriveInputs(int out, const std::atomic<bool> &stop)
{
    bool states[DEVICES][4] = {};
    for (int n = 0; !stop.load(); ++n) {
        const int dev = n % DEVICES, k = (n / DEVICES) % 4;
        states[dev][k] = !states[dev][k];
        const int64_t at = NowNs();
        zelsim::SetInput(dev + 1, k, states[dev][k]);
        char line[96];
        const int size = snprintf(line, sizeof line, "%d %d %d %lld\n", dev, k,
                                  states[dev][k] ? 1 : 0, static_cast<long long>(at));
        if (write(out, line, static_cast<size_t>(size)) != size)
            return;
        std::this_thread::sleep_for(250ms);
    }
}

class Quiet : public StateListener {
public:
    void OnStateChange(const StateView &, const StateChange &) override {}
};

std::atomic<bool> childStop(false);

void StopChild(int)
{
    childStop = true;
}

// The server process (`web`), or the model alone polling the same
// controllers. Writes its port (0 for the model) to `out`, then the changes.
[[noreturn]] void RunChild(bool web, int out)
{
    signal(SIGTERM, StopChild);
    SetLogSink([](LogLevel, const std::string &) {});
    settings_load("/nonexistent/zel-web-bench.rc");
    PlugControllers();
    std::thread driver;
    if (web) {
        WebConfig config;
        config.port = 0;
        config.pollMs = POLL_MS;
        WebService service(config.pollMs, 10);
        WebServer server(service, config);
        std::string error;
        if (!server.Bind(error)) {
            fprintf(stderr, "web_bench: %s\n", error.c_str());
            _exit(1);
        }
        service.Start();
        std::thread serving([&server] { server.Serve(); });
        const std::string port = std::to_string(server.Port()) + "\n";
        if (write(out, port.data(), port.size()) < 0)
            _exit(1);
        driver = std::thread([out] { DriveInputs(out, childStop); });
        service.RunUntil(childStop);
        service.Shutdown();
        server.Stop();
        serving.join();
    } else {
        Quiet quiet;
        DeviceTracker tracker({}, &quiet);
        tracker.SetRescanTicks(10 * 1000 / POLL_MS);
        tracker.Rescan(false);
        if (write(out, "0\n", 2) < 0)
            _exit(1);
        driver = std::thread([out] { DriveInputs(out, childStop); });
        Clock::time_point next = Clock::now();
        while (!childStop.load()) {
            tracker.Tick();
            next += std::chrono::milliseconds(POLL_MS);
            std::this_thread::sleep_until(next);
        }
    }
    driver.join();
    _exit(0);
}

struct Child {
    pid_t pid = -1;
    int port = 0;
    FILE *changes = nullptr;
};

Child Spawn(bool web)
{
    int fds[2];
    if (pipe(fds) != 0)
        exit(1);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        close(fds[0]);
        RunChild(web, fds[1]);
    }
    close(fds[1]);
    child.changes = fdopen(fds[0], "r");
    if (fscanf(child.changes, "%d", &child.port) != 1)
        exit(1);
    return child;
}

void Stop(Child &child)
{
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    fclose(child.changes);
}

// The changes the server process made, read from its pipe; latency
// samples of the streams that show them.
class Changes {
public:
    explicit Changes(FILE *in) : reader([this, in] { Read(in); }) { reader.detach(); }

    // A stream saw input `k` of `dev` in `state`: the time since that change.
    void Seen(int dev, int k, bool state, int64_t at)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = made.find(Key(dev, k, state));
        if (found == made.end() || !measuring)
            return;
        samples.push_back(static_cast<double>(at - found->second) / 1e6);
    }
    void Measure(bool on)
    {
        std::lock_guard<std::mutex> hold(lock);
        measuring = on;
        if (on)
            samples.clear();
    }
    std::vector<double> Samples()
    {
        std::lock_guard<std::mutex> hold(lock);
        return samples;
    }

private:
    static int Key(int dev, int k, bool state) { return dev * 16 + k * 2 + (state ? 1 : 0); }
    void Read(FILE *in)
    {
        int dev, k, state;
        long long at;
        while (fscanf(in, "%d %d %d %lld", &dev, &k, &state, &at) == 4) {
            std::lock_guard<std::mutex> hold(lock);
            made[Key(dev, k, state != 0)] = at;
        }
    }
    std::mutex lock;
    std::map<int, int64_t> made;
    std::vector<double> samples;
    bool measuring = false;
    std::thread reader;
};

// One open page: the event stream, each input's state as it last showed.
class Stream {
public:
    Stream(int port, Changes &changes) : client("127.0.0.1", port), changes(changes)
    {
        thread = std::thread([this] {
            client.Get("/api/events", [this](const char *data, size_t size) {
                const int64_t at = NowNs();
                buffer.append(data, size);
                for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                    const size_t start = buffer.find("data: ");
                    if (start < end)
                        Look(nlohmann::json::parse(buffer.substr(start + 6, end - start - 6)), at);
                    buffer.erase(0, end + 2);
                }
                return !done.load();
            });
        });
    }
    ~Stream()
    {
        done = true;
        client.stop();
        thread.join();
    }

private:
    void Look(const nlohmann::json &state, int64_t at)
    {
        for (const auto &c : state["controllers"]) {
            const int dev = c["id"].get<int>() - FIRST_ID;
            for (const auto &input : c["inputs"]) {
                const int k = input["line"].get<int>() - 4;
                const bool on = input["state"] == "on";
                auto &was = last[dev * 4 + k];
                if (was != (on ? 1 : 0) && was != -1)
                    changes.Seen(dev, k, on, at);
                was = on ? 1 : 0;
            }
        }
    }
    httplib::Client client;
    Changes &changes;
    std::thread thread;
    std::string buffer;
    std::map<int, int> last = [] {
        std::map<int, int> m;
        for (int i = 0; i < DEVICES * 4; ++i)
            m[i] = -1;
        return m;
    }();
    std::atomic<bool> done{false};
};

double CpuPercentOver(pid_t pid, std::chrono::seconds span)
{
    const double cpu0 = ProcessCpuSeconds(pid);
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const double cpu1 = ProcessCpuSeconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (cpu1 - cpu0) / wall;
}

// The polls in `span`: each reads the state report once, the report read
// most often.
double PollsPerSecond(zelsim::DeviceRef dev, std::chrono::milliseconds span)
{
    zelsim::ClearTranscript(dev);
    std::this_thread::sleep_for(span);
    std::map<int, int> reads;
    for (const zelsim::Transfer &t : zelsim::Transcript(dev))
        if (t.op == zelsim::Op::GetFeature)
            ++reads[t.reportId];
    int most = 0;
    for (const auto &r : reads)
        most = std::max(most, r.second);
    return most * 1000.0 / static_cast<double>(span.count());
}

// Clients that start a request and never finish it: a byte every 500 ms,
// and a new connection when the server closes one.
class SlowClients {
public:
    SlowClients(int port, int count) : port(port)
    {
        for (int i = 0; i < count; ++i)
            clients.emplace_back(Open(i));
        thread = std::thread([this] {
            while (!done) {
                for (size_t i = 0; i < clients.size(); ++i)
                    if (!clients[i]->Send("a", 5ms))
                        clients[i] = Open(static_cast<int>(i));
                std::this_thread::sleep_for(500ms);
            }
        });
    }
    ~SlowClients()
    {
        done = true;
        thread.join();
    }

private:
    std::unique_ptr<RawConnection> Open(int i)
    {
        std::unique_ptr<RawConnection> c(
            new RawConnection(port, "127.0.0." + std::to_string(2 + i / 50)));
        c->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", 5ms);
        return c;
    }
    int port;
    std::vector<std::unique_ptr<RawConnection>> clients;
    std::atomic<bool> done{false};
    std::thread thread;
};

// A browser's page loads and switches for `span`, with the polls' pace.
void MeasureBrowser(int slowClients, int port, zelsim::DeviceRef dev, std::chrono::seconds span)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto page = client.Get("/");
    std::string cookie;
    if (page) {
        const std::string set = page->get_header_value("Set-Cookie");
        cookie = set.substr(0, set.find(';'));
    }
    auto session = client.Get("/api/session", {{"Cookie", cookie}});
    const std::string csrf =
        session && session->status == 200 ? nlohmann::json::parse(session->body)["csrf"] : "";
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    char key[16];
    snprintf(key, sizeof key, "%x", FIRST_ID);
    std::vector<double> pages, switches;
    bool on = false;
    int failed = 0;
    for (const Clock::time_point end = Clock::now() + span; Clock::now() < end;) {
        Clock::time_point t0 = Clock::now();
        auto p = client.Get("/", {{"Cookie", cookie}});
        pages.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        on = !on;
        t0 = Clock::now();
        auto s = client.Post(("/api/controllers/" + std::string(key) + "/outputs/8").c_str(),
                             {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Origin", origin}},
                             on ? R"({"on":true})" : R"({"on":false})", "application/json");
        switches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        failed += (!p || p->status != 200) + (!s || s->status != 200);
        std::this_thread::sleep_for(100ms);
    }
    // Apart: a switch reads the state back, which would count as a poll.
    const double polls = PollsPerSecond(dev, span);
    printf("web_attack slow_clients=%d page_ms_p99=%.1f switch_ms_p99=%.1f rss_mb=%.1f "
           "polls_per_s=%.2f (page p50 %.1f ms, switch p50 %.1f ms, %zu rounds, %d failed)\n",
           slowClients, Percentile(pages, 99), Percentile(switches, 99), RssMb(getpid()), polls,
           Percentile(pages, 50), Percentile(switches, 50), pages.size(), failed);
    fflush(stdout);
}

// In this process: the server on the simulator, a browser beside 0 then 200
// slow clients.
void MeasureAttack(std::chrono::seconds span)
{
    SetLogSink([](LogLevel, const std::string &) {});
    settings_load("/nonexistent/zel-web-bench.rc");
    zelsim::Reset();
    PlugControllers();
    WebConfig config;
    config.port = 0;
    config.pollMs = POLL_MS;
    WebService service(config.pollMs, 10);
    WebServer server(service, config);
    std::string error;
    if (!server.Bind(error)) {
        fprintf(stderr, "web_bench: %s\n", error.c_str());
        exit(1);
    }
    service.Start();
    std::atomic<bool> stop{false};
    std::thread polling([&] { service.RunUntil(stop); });
    std::thread serving([&server] { server.Serve(); });
    std::this_thread::sleep_for(1s);
    MeasureBrowser(0, server.Port(), 1, span);
    {
        SlowClients slow(server.Port(), 200);
        std::this_thread::sleep_for(1s);
        MeasureBrowser(200, server.Port(), 1, span);
    }
    stop = true;
    polling.join();
    service.Shutdown();
    server.Stop();
    serving.join();
}

// `count` open pages on the server of port `port`: streams that are read
// now and then by one thread, as idle tabs are.
void MeasureOpenPages(const Child &web, int count, std::chrono::seconds span)
{
    httplib::Client client("127.0.0.1", web.port);
    auto page = client.Get("/");
    const std::string set = page ? page->get_header_value("Set-Cookie") : "";
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + set.substr(0, set.find(';')) +
        "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> pages;
    for (int i = 0; i < count; ++i) {
        pages.emplace_back(new RawConnection(web.port, "127.0.0." + std::to_string(10 + i / 50)));
        pages.back()->Send(request, 100ms);
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            for (auto &p : pages)
                p->Receive(0ms);
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(1s);
    const double cpu = CpuPercentOver(web.pid, span);
    stop = true;
    reader.join();
    size_t events = 0, open = 0;
    for (auto &p : pages) {
        const std::string &text = p->Receive(0ms);
        open += p->Closed() ? 0 : 1;
        for (size_t at = text.find("data: "); at != std::string::npos;
             at = text.find("data: ", at + 1))
            ++events;
    }
    printf("web clients=%d devices=%d cpu_pct=%.2f rss_mb=%.1f (server cpu with the polls, "
           "streams open %zu, events %zu, peak rss %.1f MB)\n",
           count, DEVICES, cpu, RssMb(web.pid), open, events, RssMb(web.pid, "VmHWM:"));
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
try {
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    signal(SIGPIPE, SIG_IGN);

    // The model alone: what the polls and the simulator cost.
    Child model = Spawn(false);
    Changes modelChanges(model.changes);
    std::this_thread::sleep_for(1s);
    const double pollsCpu = CpuPercentOver(model.pid, std::chrono::seconds(seconds));
    Stop(model);
    printf("model alone devices=%d poll_ms=%d cpu_pct=%.2f\n", DEVICES, POLL_MS, pollsCpu);

    Child web = Spawn(true);
    Changes changes(web.changes);
    std::this_thread::sleep_for(1s);
    const double idleCpu = CpuPercentOver(web.pid, std::chrono::seconds(seconds));
    printf("web clients=0 devices=%d cpu_pct=%.2f (beside the polls) rss_mb=%.1f\n", DEVICES,
           std::max(0.0, idleCpu - pollsCpu), RssMb(web.pid));
    for (int clients : {1, 20}) {
        std::vector<std::unique_ptr<Stream>> streams;
        for (int i = 0; i < clients; ++i)
            streams.emplace_back(new Stream(web.port, changes));
        std::this_thread::sleep_for(1s);
        changes.Measure(true);
        const double cpu = CpuPercentOver(web.pid, std::chrono::seconds(seconds));
        changes.Measure(false);
        const std::vector<double> samples = changes.Samples();
        printf("web clients=%d devices=%d update_latency_ms_p50=%.1f p99=%.1f cpu_pct=%.2f "
               "rss_mb=%.1f "
               "(samples=%zu, server cpu %.2f %% of which the polls %.2f %%, peak rss %.1f MB)\n",
               clients, DEVICES, Percentile(samples, 50), Percentile(samples, 99),
               std::max(0.0, cpu - pollsCpu), RssMb(web.pid), samples.size(), cpu, pollsCpu,
               RssMb(web.pid, "VmHWM:"));
        fflush(stdout);
    }
    if (RaiseFileLimit(2048))
        MeasureOpenPages(web, 500, std::chrono::seconds(seconds));
    else
        printf("web clients=500: skipped, 2048 open files are not allowed here\n");
    Stop(web);
    if (RaiseFileLimit(2048))
        MeasureAttack(std::chrono::seconds(seconds));
    return 0;
} catch (const std::exception &e) {
    fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
} catch (...) {
    fprintf(stderr, "web_bench: stopped by an unknown exception\n");
    return 1;
}

// Costs of the device model on the simulated bench:
//  - one Poll of a connected device beside the two bare feature-report reads
//    it makes, straight through the simulated hidapi (zero latency), and
//    their ratio;
//  - heap allocations made by Poll itself (counted through operator new,
//    minus those of the simulated hidapi for the same two reads);
//  - Tick and Rescan over 1, 8 and 64 devices;
//  - with the low-speed latency model, how long one Tick over 8 devices
//    keeps the calling thread busy beside the sum of its transfers'
//    latencies.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <hidapi.h>

#include "counting_new.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_devlist.h"
#include "zel_interfaces.h"
#include "zel_sim.h"

namespace {

// A view that takes every notification and does nothing with it.
class QuietView : public ZelCtrlsetInterface {
public:
    QuietView(ZelCtrlsetCollection *c, int id) : ZelCtrlsetInterface(c, id) {}
    void ShowInput(int, bool) override {}
    void ShowOutput(int, bool) override {}
    void ShowCounter(int, int) override {}
    void ShowText(const char *text) override { benchmark::DoNotOptimize(text); }
    void UpdateTitle() override {}
    void BuildControls() override {}
};

class QuietViews : public ZelCtrlsetCollection {
public:
    explicit QuietViews(ZelDeviceCollection *d) : ZelCtrlsetCollection(d) {}
    ZelCtrlsetInterface *GetCtrlset(int id) override
    {
        Cursor cursor = IterateCtrlsets();
        while (ZelCtrlsetInterface *view = cursor.Next())
            if (view->GetId() == id)
                return view;
        return new QuietView(this, id);
    }
};

// A controller as a panel would typically show it: an input module, an
// output module and two temperature sensors.
zelsim::ControllerSpec BenchSpec(int id, int sensors = 2)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    spec.hwConfig = 0x00C800F4; // slot 0 input, slot 1 output
    spec.extraLayout = 1;
    for (int k = 0; k < sensors; ++k) {
        zelsim::Sensor sensor;
        const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B,
                                      0x63, 0x16, 0x03, static_cast<unsigned char>(k)};
        for (int i = 0; i < 8; ++i)
            sensor.rom[i] = rom[i];
        sensor.raw = static_cast<int16_t>(0x0191 + k);
        spec.sensors.push_back(sensor);
    }
    return spec;
}

std::vector<zelsim::DeviceRef> PlugControllers(int count, int sensors = 2)
{
    zelsim::Reset();
    std::vector<zelsim::DeviceRef> refs;
    for (int i = 0; i < count; ++i)
        refs.push_back(zelsim::PlugController(BenchSpec(0x4000 + i, sensors)));
    return refs;
}

// The transcripts grow with every transfer; empty them now and then.
void TrimTranscripts(const std::vector<zelsim::DeviceRef> &refs)
{
    for (zelsim::DeviceRef ref : refs)
        zelsim::ClearTranscript(ref);
}

// One connected device with its view, and a second, bare hidapi handle to
// the same controller.
struct PollBench {
    explicit PollBench(int sensors = 2)
    {
        refs = PlugControllers(1, sensors);
        devices.SetCtrlsetCollection(views);
        devices.Rescan(false);
        device = static_cast<ZelDevice *>(devices.FindDevice(0x4000));
        hid_device_info *info = hid_enumerate(ZEL_VENDOR_ID, ZEL_PRODUCT_ID);
        bare = info ? hid_open_path(info->path) : nullptr;
        hid_free_enumeration(info);
    }
    ~PollBench()
    {
        if (bare)
            hid_close(bare);
        delete views;
        devices.DeleteAllDevices();
        zelsim::Reset();
    }
    void BareReads()
    {
        unsigned char buf[ZEL_REPORT_LEN];
        buf[0] = ZEL_REPORT_STATE;
        benchmark::DoNotOptimize(hid_get_feature_report(bare, buf, sizeof buf));
        buf[0] = ZEL_REPORT_EXTRA;
        benchmark::DoNotOptimize(hid_get_feature_report(bare, buf, sizeof buf));
    }

    std::vector<zelsim::DeviceRef> refs;
    ZelDevList devices;
    QuietViews *views = new QuietViews(&devices);
    ZelDevice *device = nullptr;
    hid_device *bare = nullptr;
};

void BM_Poll(benchmark::State &state)
{
    PollBench bench;
    long n = 0;
    for (auto _ : state) {
        bench.device->Poll();
        if ((++n & 4095) == 0) {
            state.PauseTiming();
            TrimTranscripts(bench.refs);
            state.ResumeTiming();
        }
    }
    if (!bench.device->IsConnected())
        state.SkipWithError("device lost");
}
BENCHMARK(BM_Poll);

void BM_TwoBareFeatureReads(benchmark::State &state)
{
    PollBench bench;
    long n = 0;
    for (auto _ : state) {
        bench.BareReads();
        if ((++n & 4095) == 0) {
            state.PauseTiming();
            TrimTranscripts(bench.refs);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_TwoBareFeatureReads);

// Poll and the two bare reads timed in alternating batches, so both see the
// same machine load; "ratio" is Poll's time over the bare reads' time.
void BM_PollOverBareReads(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    PollBench bench(static_cast<int>(state.range(0)));
    const int batch = 2000;
    double pollNs = 0, bareNs = 0;
    long rounds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            bench.device->Poll();
        auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i)
            bench.BareReads();
        auto t2 = Clock::now();
        pollNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        bareNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++rounds;
        state.PauseTiming();
        TrimTranscripts(bench.refs);
        state.ResumeTiming();
    }
    state.counters["poll_ns"] = pollNs / (rounds * batch);
    state.counters["bare_ns"] = bareNs / (rounds * batch);
    state.counters["ratio"] = pollNs / bareNs;
}
BENCHMARK(BM_PollOverBareReads)
    ->ArgName("sensors")
    ->Arg(0)
    ->Arg(2)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

// Heap allocations per Poll beyond those the simulated hidapi makes for the
// same two reads; "model_allocs" must be 0.
void BM_PollAllocations(benchmark::State &state)
{
    PollBench bench;
    const int batch = 1000;
    // One round first, so the simulator's transcript has grown to its size.
    for (int i = 0; i < batch; ++i)
        bench.device->Poll();
    long pollAllocs = 0, bareAllocs = 0, rounds = 0;
    for (auto _ : state) {
        TrimTranscripts(bench.refs);
        long a0 = AllocationCount();
        for (int i = 0; i < batch; ++i)
            bench.device->Poll();
        long a1 = AllocationCount();
        TrimTranscripts(bench.refs);
        long a2 = AllocationCount();
        for (int i = 0; i < batch; ++i)
            bench.BareReads();
        long a3 = AllocationCount();
        pollAllocs += a1 - a0;
        bareAllocs += a3 - a2;
        ++rounds;
    }
    state.counters["poll_allocs"] = static_cast<double>(pollAllocs) / (rounds * batch);
    state.counters["bare_allocs"] = static_cast<double>(bareAllocs) / (rounds * batch);
    state.counters["model_allocs"] =
        static_cast<double>(pollAllocs - bareAllocs) / (rounds * batch);
}
BENCHMARK(BM_PollAllocations)->Unit(benchmark::kMillisecond)->Iterations(20);

// One line of the 1-Wire status text.
void BM_AppendSensorText(benchmark::State &state)
{
    const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B, 0x63, 0x16, 0x03, 0x9E};
    char text[6 * 52 + 1];
    int t = -2000;
    for (auto _ : state) {
        text[0] = '\0';
        ZelDevice::AppendSensorText(text, sizeof text, rom, t);
        benchmark::DoNotOptimize(text);
        t = t < 2000 ? t + 1 : -2000;
    }
}
BENCHMARK(BM_AppendSensorText);

struct ListBench {
    explicit ListBench(int count)
    {
        refs = PlugControllers(count);
        devices.SetCtrlsetCollection(views);
        devices.Rescan(false);
    }
    ~ListBench()
    {
        delete views;
        devices.DeleteAllDevices();
        zelsim::Reset();
    }
    std::vector<zelsim::DeviceRef> refs;
    ZelDevList devices;
    QuietViews *views = new QuietViews(&devices);
};

void BM_Tick(benchmark::State &state)
{
    ListBench bench(static_cast<int>(state.range(0)));
    long n = 0;
    for (auto _ : state) {
        bench.devices.Tick();
        if ((++n & 1023) == 0) {
            state.PauseTiming();
            TrimTranscripts(bench.refs);
            state.ResumeTiming();
        }
    }
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Tick)->Arg(1)->Arg(8)->Arg(64);

void BM_Rescan(benchmark::State &state)
{
    ListBench bench(static_cast<int>(state.range(0)));
    long n = 0;
    for (auto _ : state) {
        bench.devices.Rescan(false);
        if ((++n & 63) == 0) {
            state.PauseTiming();
            TrimTranscripts(bench.refs);
            state.ResumeTiming();
        }
    }
    state.counters["devices"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Rescan)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// With low-speed USB timing every transfer sleeps in the calling (GUI)
// thread. "busy_ms" is the wall time one Tick takes, "floor_ms" the sum of
// the latencies of the transfers it made, "cpu_ms" the processor time.
void BM_TickLowSpeed(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    ListBench bench(count);
    const zelsim::Latency latency = zelsim::LowSpeedLatency();
    zelsim::SetLatency(latency);
    TrimTranscripts(bench.refs);
    long ticks = 0;
    for (auto _ : state) {
        bench.devices.Tick();
        ++ticks;
    }
    double floorMicros = 0;
    for (zelsim::DeviceRef ref : bench.refs) {
        for (const zelsim::Transfer &t : zelsim::Transcript(ref))
            floorMicros +=
                latency.fixedMicros + latency.perByteMicros * (t.result > 0 ? t.result : t.length);
    }
    zelsim::SetLatency(zelsim::Latency());
    state.counters["floor_ms"] = floorMicros / ticks / 1000.0;
    state.counters["devices"] = count;
}
BENCHMARK(BM_TickLowSpeed)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();

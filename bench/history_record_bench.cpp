// What recording the history costs: one Record of a poll's values beside one
// Poll of a simulated controller with six sensors (no bus latency), the heap
// allocations of a warmed-up recorder (must be 0), and the memory one device
// holds after 7 days of polls at 200 ms fed straight to the recorder.
//
// Prints: history_record ns_per_poll=X poll_ns=Y allocs=Z bytes_per_device_7d=B
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "counting_new.h"
#include "device_history.h"
#include "history_store.h"
#include "zel_device.h"
#include "zel_devlist.h"
#include "zel_interfaces.h"
#include "zel_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietView : public ZelCtrlsetInterface {
public:
    QuietView(ZelCtrlsetCollection *c, int id) : ZelCtrlsetInterface(c, id) {}
    void ShowInput(int, bool) override {}
    void ShowOutput(int, bool) override {}
    void ShowCounter(int, int) override {}
    void ShowText(const char *) override {}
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

PollValues SixSensorPoll()
{
    PollValues p;
    p.connected = true;
    p.sensorsRead = true;
    p.inputLines = 0x0F0;
    p.counterMask = 0xFF;
    p.sensorCount = ZEL_MAX_SENSORS;
    for (int k = 0; k < ZEL_MAX_SENSORS; ++k) {
        const unsigned char rom[8] = {0x28, 0xFF, 0x4A, 0x1B,
                                      0x63, 0x16, 0x03, static_cast<unsigned char>(k)};
        std::copy(rom, rom + 8, p.sensors[k].rom);
        p.sensors[k].raw = static_cast<int16_t>(0x0191 + k);
    }
    return p;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median over batches of ns per call of f(i).
template <typename F> double NsPerCall(F f, int batches = 31, int batch = 20000)
{
    std::vector<double> ns;
    ns.reserve(batches); // so that timing allocates nothing
    long i = 0;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = Clock::now();
        for (int k = 0; k < batch; ++k)
            f(i++);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch);
    }
    return Median(ns);
}

} // namespace

int main()
{
    // Poll of a simulated controller with six sensors and an input module.
    zelsim::Reset();
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x4000;
    spec.hwConfig = 0x00C800F4;
    spec.extraLayout = 1;
    const PollValues six = SixSensorPoll();
    for (const SensorReading &r : six.sensors)
        spec.sensors.push_back(
            zelsim::MakeSensor(std::vector<unsigned char>(r.rom, r.rom + 8), r.raw));
    const zelsim::DeviceRef ref = zelsim::PlugController(spec);
    double pollNs = 0;
    {
        ZelDevList devices;
        QuietViews *views = new QuietViews(&devices);
        devices.SetCtrlsetCollection(views);
        devices.Rescan(false);
        ZelDevice *device = static_cast<ZelDevice *>(devices.FindDevice(0x4000));
        pollNs = NsPerCall(
            [&](long i) {
                device->Poll();
                if ((i & 4095) == 4095)
                    zelsim::ClearTranscript(ref);
            },
            21, 4096);
        delete views;
        devices.DeleteAllDevices();
    }
    zelsim::Reset();

    // Record of the same values, warmed up, with a clock that advances.
    ManualClock clock(1797465600000LL);
    HistoryStore store(clock);
    PollValues poll = six;
    store.Record(0x4000, poll);
    long i = 0;
    auto recordOne = [&] {
        clock.Advance(200);
        poll.lineStates = static_cast<uint16_t>(i & 0x0FF);
        poll.sensors[i % ZEL_MAX_SENSORS].raw = static_cast<int16_t>(0x0180 + (i & 31));
        poll.counters[0] = static_cast<uint16_t>(i);
        store.Record(0x4000, poll);
        ++i;
    };
    const double recordNs = NsPerCall([&](long) { recordOne(); });
    // Allocations counted apart from the timing's own bookkeeping.
    const long kCounted = 200000;
    const long before = AllocationCount();
    for (long k = 0; k < kCounted; ++k)
        recordOne();
    const long allocs = AllocationCount() - before;

    // Seven days of polls into a fresh history.
    DeviceHistory week;
    int64_t ms = 1797465600000LL;
    for (long n = 0; n < 7L * 24 * 3600 * 5; ++n, ms += 200) {
        poll.sensors[n % ZEL_MAX_SENSORS].raw = static_cast<int16_t>(0x0180 + (n / 3000) % 64);
        week.Record(ms, poll);
    }

    printf("history_record ns_per_poll=%.1f poll_ns=%.1f allocs=%ld bytes_per_device_7d=%zu\n",
           recordNs, pollNs, allocs, week.MemoryBytes());
    printf("# a device with %d sensors and %d counters; allocs counted over %ld records\n",
           week.SensorCount(), 8, kCounted);
    return allocs == 0 ? 0 : 1;
}

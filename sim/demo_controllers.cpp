#include "demo_controllers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zel_sim.h"

namespace zeldemo {

namespace {

// Slot kinds sit in the low byte of the hardware configuration word (slot 0
// in the low nibble); the tact length keeps the factory value.
constexpr uint32_t kTactLength = 0x46000000;
constexpr uint32_t kSlotsInputOutput = 0xF4;
constexpr uint32_t kSlotsOutputNone = 0x0F;

// ZEL_DEMO_FAULTS set (to anything but "" or "0") makes the demo's
// controllers misbehave, so that a user can see failures being reported.
bool FaultsWanted()
{
    const char *value = std::getenv("ZEL_DEMO_FAULTS");
    return value && value[0] && std::strcmp(value, "0") != 0;
}

// With faults: the garage controller drops off the bus for a while now
// and then (lost, then found again by the automatic rescan).
constexpr auto kGaragePresent = std::chrono::seconds(25);
constexpr auto kGarageAbsent = std::chrono::seconds(6);

struct LiveSensor {
    zelsim::DeviceRef device;
    int place;
    int16_t raw;
    int16_t low, high;
};

class DemoControllers {
public:
    void Start()
    {
        // Fast controllers: about 1.6 ms per report, a little quicker than a
        // low-speed controller, so that the demo stays snappy.
        zelsim::SetLatency({1000, 10});

        // Discovery lists the controller plugged last first: plug the one
        // with inputs and sensors last so that it heads the list.
        zelsim::ControllerSpec relays;
        relays.deviceId = 0x2b07;
        relays.version = 4000001;
        relays.hwConfig = kTactLength | kSlotsOutputNone;
        relays.extraLayout = 2;
        zelsim::DeviceRef relayBoard = zelsim::PlugController(relays);

        zelsim::ControllerSpec garage;
        garage.deviceId = 0x0a2f;
        garage.version = 3000123;
        garage.hwConfig = kTactLength;
        garage.extraLayout = 0;
        garage.sensors = {zelsim::MakeDemoSensor(0x11, 0x0120)};
        zelsim::DeviceRef oldFirmware = zelsim::PlugController(garage);

        zelsim::ControllerSpec boiler;
        boiler.deviceId = 0x1e61;
        // Firmware from before 4000000: there, input and output module lines
        // have line-word bits of their own.
        boiler.version = 3100000;
        boiler.hwConfig = kTactLength | kSlotsInputOutput;
        boiler.extraLayout = 1;
        boiler.sensors = {zelsim::MakeDemoSensor(0x03, 0x0191),
                          zelsim::MakeDemoSensor(0x07, static_cast<int16_t>(0xFF5E))};
        switchBoard = zelsim::PlugController(boiler);

        if (FaultsWanted()) {
            // The relay board refuses every command: each switch, write and
            // EEPROM action on it fails and is reported.
            zelsim::Fault refuse;
            refuse.op = zelsim::Op::SendFeature;
            refuse.reportId = 4; // commands
            refuse.kind = zelsim::FaultKind::Fail;
            refuse.times = -1;
            zelsim::InjectFault(relayBoard, refuse);
            flakyGarage = oldFirmware;
            faults = true;
        }

        sensors = {{switchBoard, 0, 0x0191, 0x0150, 0x01d0},
                   {switchBoard, 1, static_cast<int16_t>(0xFF5E), -220, -100},
                   {oldFirmware, 0, 0x0120, 0x0100, 0x0140}};

        stop = false;
        worker = std::thread([this] { Run(); });
        // Stop the thread before the simulator's own state is torn down at exit.
        std::atexit([] { StopDemoControllers(); });
    }

    void Stop()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

private:
    void Run()
    {
        std::mt19937 random(0x2e1);
        bool inputs[4] = {false, false, false, false};
        auto nextInput = std::chrono::steady_clock::now();
        auto nextTemperature = nextInput;
        const auto started = nextInput;
        auto nextGarageChange = nextInput + kGaragePresent;
        while (!stop) {
            auto now = std::chrono::steady_clock::now();
            if (faults && now >= nextGarageChange) {
                const bool plugged = zelsim::IsPlugged(flakyGarage);
                if (plugged)
                    zelsim::Unplug(flakyGarage);
                else
                    zelsim::Replug(flakyGarage);
                nextGarageChange = now + (plugged ? kGarageAbsent : kGaragePresent);
            }
            if (now >= nextInput) {
                int k = std::uniform_int_distribution<int>(0, 3)(random);
                inputs[k] = !inputs[k];
                zelsim::SetInput(switchBoard, k, inputs[k]);
                nextInput = now + std::chrono::milliseconds(
                                      std::uniform_int_distribution<int>(600, 2000)(random));
            }
            if (now >= nextTemperature) {
                // Each sensor swings between its bounds over four minutes
                // (each a quarter turn apart), with a sixteenth of noise, so
                // the history shows a curve within a minute of starting.
                const double minutes = std::chrono::duration<double>(now - started).count() / 60;
                for (size_t k = 0; k < sensors.size(); ++k) {
                    LiveSensor &s = sensors[k];
                    const double middle = (s.low + s.high) / 2.0,
                                 swing = (s.high - s.low) / 2.0 - 1;
                    const double angle = 2 * 3.14159265358979 * (minutes / 4 + k / 4.0);
                    const int noise = std::uniform_int_distribution<int>(-1, 1)(random);
                    const int raw =
                        static_cast<int>(std::lround(middle + swing * std::sin(angle))) + noise;
                    s.raw = static_cast<int16_t>(
                        std::clamp(raw, static_cast<int>(s.low), static_cast<int>(s.high)));
                    zelsim::SetTemperature(s.device, s.place, s.raw);
                }
                nextTemperature = now + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    zelsim::DeviceRef switchBoard = 0;
    zelsim::DeviceRef flakyGarage = 0;
    bool faults = false;
    std::vector<LiveSensor> sensors;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// Lives until the process ends; its thread is joined by StopDemoControllers.
DemoControllers *demo = nullptr;

} // namespace

void StartDemoControllers()
{
    if (demo)
        return;
    demo = new DemoControllers;
    demo->Start();
}

void StopDemoControllers()
{
    if (demo)
        demo->Stop();
}

} // namespace zeldemo

// The simulator API: plugging devices, driving the controllers' inputs and
// sensors, looking at what they hold, transcripts, faults and latency.
#include <limits.h>
#include <stdio.h>
#include <wchar.h>

#include <algorithm>

#include "sim_registry.h"
#include "zel_sim.h"

namespace zelsim {

// ---- registry ----

Registry &TheRegistry()
{
    // Constructed on the first call, whichever thread makes it, and shared from then on. The
    // functions that reach it take registry.mutex themselves.
    static Registry registry;
    return registry;
}

SimDevice *Registry::Find(DeviceRef ref)
{
    // Also finds unplugged devices, so code that needs the bus must test plugged. Call it with the
    // mutex held, and drop the pointer when the lock goes, because Reset destroys the entries.
    auto it = devices.find(ref);
    return it == devices.end() ? nullptr : &it->second;
}

void Registry::Plug(SimDevice &device, DeviceRef ref)
{
    device.plugged = true;
    // Each plug gets a new number. Handles remember the number they were opened with, so those
    // from an earlier plug stop matching.
    device.plugSeq = nextPlugSeq++;
    char path[64];
    // Ref 2 with plugSeq 5 gives "sim:2:5". A replug changes the last part, so a path saved before
    // it no longer opens anything.
    snprintf(path, sizeof path, "sim:%d:%llu", ref,
             static_cast<unsigned long long>(device.plugSeq));
    device.path = path;
}

std::vector<std::pair<DeviceRef, SimDevice *>> Registry::OnBus()
{
    std::vector<std::pair<DeviceRef, SimDevice *>> bus;
    for (auto &entry : devices)
        if (entry.second.plugged)
            bus.emplace_back(entry.first, &entry.second);
    // Puts devices in the order they were plugged, oldest first. After refs 1 and 2 are plugged
    // and 1 is replugged, the result is 2, 1. hid_enumerate lists in this order and hid_open picks
    // its first match by it.
    std::sort(bus.begin(), bus.end(),
              [](const auto &a, const auto &b) { return a.second->plugSeq < b.second->plugSeq; });
    return bus;
}

std::wstring SimDevice::SerialString() const
{
    // Past this point a controller must exist. PlugController guarantees that, as it sets
    // autoSerial only on a device it has just given one.
    if (!autoSerial)
        return fixedSerial;
    wchar_t text[40];
    // Built from the current device id on every call, so a changed id shows in the next serial. Id
    // 0x0a2f ends it in "0a2f"; four digits is a minimum, and a larger id prints more.
    swprintf(text, sizeof text / sizeof text[0], L"%04x:%04x:%04x", serialPrefix[0],
             serialPrefix[1], static_cast<unsigned>(controller->DeviceId()));
    return text;
}

bool SimDevice::TakeFault(Op op, int reportId, Fault *hit)
{
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // The earliest injected match wins, and one transfer takes at most one fault. A fault with
        // reportId -1 matches any report.
        if (it->op != op || (it->reportId != -1 && it->reportId != reportId))
            continue;
        *hit = *it;
        // With times 2, the first hit leaves 1 and the second erases the fault. A negative count
        // is not touched, so that fault stays until ClearFaults. The copy into hit comes first
        // because erasing destroys the entry.
        if (it->times > 0 && --it->times == 0)
            faults.erase(it);
        return true;
    }
    return false;
}

// ---- plugging ----

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs `fn` on the device under the lock; `fallback` when there is no such device.
template <typename Fn, typename R> R WithDevice(DeviceRef ref, R fallback, Fn fn)
{
    // fn runs with the registry mutex held. The mutex is not recursive, so fn must not call back
    // into the API functions that lock it.
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    SimDevice *device = registry.Find(ref);
    return device ? fn(*device) : fallback;
}

template <typename Fn> void WithDevice(DeviceRef ref, Fn fn)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    if (SimDevice *device = registry.Find(ref))
        fn(*device);
}

template <typename Fn, typename R> R WithController(DeviceRef ref, R fallback, Fn fn)
{
    // An unknown ref and a device without a controller both give the fallback, so a caller cannot
    // tell either from a controller that really holds that value.
    return WithDevice(ref, fallback,
                      [&](SimDevice &d) { return d.controller ? fn(*d.controller) : fallback; });
}

template <typename Fn> void WithController(DeviceRef ref, Fn fn)
{
    WithDevice(ref, [&](SimDevice &d) {
        if (d.controller)
            fn(*d.controller);
    });
}

DeviceRef Add(SimDevice &&device)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // Reset does not rewind this counter, so a ref kept from before a Reset does not come to mean
    // a newer device.
    DeviceRef ref = registry.nextRef++;
    // Stored first and plugged second, under one lock: Plug fills in the entry that stays in the
    // registry, and no enumeration can see it without a path.
    SimDevice &placed = registry.devices[ref] = std::move(device);
    registry.Plug(placed, ref);
    return ref;
}

} // namespace

DeviceRef PlugController(const ControllerSpec &spec)
{
    SimDevice device;
    device.controller = std::make_unique<Controller>(spec);
    device.vendorId = spec.vendorId;
    device.productId = spec.productId;
    device.manufacturer = spec.manufacturer;
    device.product = spec.product;
    device.fixedSerial = spec.serial;
    // An empty serial in the spec asks for the one SerialString derives from the device id.
    device.autoSerial = spec.serial.empty();
    device.serialPrefix[0] = spec.serialPrefix[0];
    device.serialPrefix[1] = spec.serialPrefix[1];
    device.nullStrings = spec.nullStrings;
    return Add(std::move(device));
}

DeviceRef PlugOtherDevice(uint16_t vendorId, uint16_t productId, const std::wstring &manufacturer,
                          const std::wstring &product, const std::wstring &serial)
{
    // Without a controller this device shows up in enumeration and can be opened, but it has no
    // reports, refuses feature reports sent to it and ignores SetInput and the like.
    SimDevice device;
    device.vendorId = vendorId;
    device.productId = productId;
    device.manufacturer = manufacturer;
    device.product = product;
    device.fixedSerial = serial;
    return Add(std::move(device));
}

void Unplug(DeviceRef dev)
{
    // Only the flag changes. Controller state, transcript, pending faults and open count stay in
    // the entry, and a Replug carries on with them.
    WithDevice(dev, [](SimDevice &d) { d.plugged = false; });
}

void Replug(DeviceRef dev)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // Works on a device that is still plugged too: it then acts as a quick unplug and replug,
    // giving a new path and making the open handles stale.
    if (SimDevice *device = registry.Find(dev))
        registry.Plug(*device, dev);
}

bool IsPlugged(DeviceRef dev)
{
    return WithDevice(dev, false, [](SimDevice &d) { return d.plugged; });
}

std::string PathOf(DeviceRef dev)
{
    // The entry keeps its last path after an unplug, so the flag decides whether the path is
    // reported.
    return WithDevice(dev, std::string(),
                      [](SimDevice &d) { return d.plugged ? d.path : std::string(); });
}

void Reset()
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // Handles still open survive this. Their transfers fail because the ref is no longer found,
    // and hid_close can still free them.
    registry.devices.clear();
    registry.latency = Latency();
    registry.lengthMicros.clear();
    registry.sharedBus = false;
}

// ---- the controller's world ----

void SetInput(DeviceRef dev, int index, bool on)
{
    WithController(dev, [&](Controller &c) { c.SetInput(index, on); });
}

void SetSensor(DeviceRef dev, int place, const Sensor &sensor)
{
    WithController(dev, [&](Controller &c) { c.SetSensor(place, sensor); });
}

void SetTemperature(DeviceRef dev, int place, int16_t raw)
{
    WithController(dev, [&](Controller &c) { c.SetTemperature(place, raw); });
}

void SetExtraLayout(DeviceRef dev, int layout)
{
    WithController(dev, [&](Controller &c) { c.SetExtraLayout(layout); });
}

void SetCounter(DeviceRef dev, int position, uint16_t value)
{
    WithController(dev, [&](Controller &c) { c.SetCounter(position, value); });
}

void SetStrayLineBits(DeviceRef dev, uint16_t bits)
{
    WithController(dev, [&](Controller &c) { c.SetStrayLineBits(bits); });
}

// ---- what the controller now holds ----

uint16_t LineWord(DeviceRef dev)
{
    return WithController(dev, uint16_t(0), [](Controller &c) { return c.LineWord(); });
}

bool OutputOn(DeviceRef dev, int line)
{
    return WithController(dev, false, [&](Controller &c) { return c.OutputOn(line); });
}

uint16_t Counter(DeviceRef dev, int position)
{
    return WithController(dev, uint16_t(0), [&](Controller &c) { return c.Counter(position); });
}

uint32_t HwConfig(DeviceRef dev)
{
    return WithController(dev, uint32_t(0), [](Controller &c) { return c.HwConfig(); });
}

uint32_t UserConfig(DeviceRef dev)
{
    return WithController(dev, uint32_t(0), [](Controller &c) { return c.UserConfig(); });
}

uint32_t Reaction(DeviceRef dev, int reg)
{
    return WithController(dev, uint32_t(0), [&](Controller &c) { return c.Reaction(reg); });
}

int32_t DeviceId(DeviceRef dev)
{
    return WithController(dev, int32_t(0), [](Controller &c) { return c.DeviceId(); });
}

int32_t Version(DeviceRef dev)
{
    return WithController(dev, int32_t(0), [](Controller &c) { return c.Version(); });
}

int OpenCount(DeviceRef dev)
{
    // Counts handles not yet closed, including those made stale by an unplug or replug.
    return WithDevice(dev, 0, [](SimDevice &d) { return d.openCount; });
}

std::vector<Sensor> Sensors(DeviceRef dev)
{
    // The lambda returns by value, so the list is copied while the lock is held and the caller's
    // copy is independent of the controller.
    return WithController(dev, std::vector<Sensor>(), [](Controller &c) { return c.Sensors(); });
}

int ExtraLayout(DeviceRef dev)
{
    return WithController(dev, 0, [](Controller &c) { return c.ExtraLayout(); });
}

// ---- inspection and faults ----

std::vector<Transfer> Transcript(DeviceRef dev)
{
    return WithDevice(dev, std::vector<Transfer>(), [](SimDevice &d) { return d.transcript; });
}

void ClearTranscript(DeviceRef dev)
{
    // Both lists are cleared under one lock, so SentCommands and Transcript start again from the
    // same point.
    WithDevice(dev, [](SimDevice &d) {
        d.transcript.clear();
        d.commands.clear();
    });
}

std::vector<std::vector<unsigned char>> SentCommands(DeviceRef dev)
{
    return WithDevice(dev, std::vector<std::vector<unsigned char>>(),
                      [](SimDevice &d) { return d.commands; });
}

void InjectFault(DeviceRef dev, const Fault &fault)
{
    // TakeFault counts down only from a positive number, so a stored 0 would not run out and would
    // act as an endless fault.
    if (fault.times == 0)
        return;
    WithDevice(dev, [&](SimDevice &d) { d.faults.push_back(fault); });
}

void ClearFaults(DeviceRef dev)
{
    WithDevice(dev, [](SimDevice &d) { d.faults.clear(); });
}

void FailOpen(DeviceRef dev, bool fail)
{
    // Stays in force until switched off and affects new opens only; handles already open keep
    // working.
    WithDevice(dev, [&](SimDevice &d) { d.failOpen = fail; });
}

void VanishOnOpen(DeviceRef dev, bool vanish)
{
    // Good for one open: hid_open_path clears the flag as it unplugs the device.
    WithDevice(dev, [&](SimDevice &d) { d.vanishOnOpen = vanish; });
}

// ---- latency ----

Sensor MakeSensor(const std::vector<unsigned char> &rom, int raw)
{
    Sensor sensor;
    // Extra bytes are ignored, and a short list leaves the remaining bytes as Sensor initialises
    // them.
    for (size_t i = 0; i < rom.size() && i < sizeof sensor.rom; ++i)
        sensor.rom[i] = rom[i];
    // Taking an int lets callers pass the 16-bit pattern directly: 0xFF5E becomes -162.
    sensor.raw = static_cast<int16_t>(raw);
    return sensor;
}

Sensor MakeDemoSensor(unsigned char serial, int raw)
{
    // Only the seventh byte varies, so sensors on one controller need different serial values to
    // be told apart.
    return MakeSensor({0x28, 0xff, 0x4a, 0x1b, 0x63, 0x16, serial, 0x9e}, raw);
}

Latency LowSpeedLatency()
{
    Latency latency;
    latency.fixedMicros = 2000;  // setup and status stages, a frame each
    latency.perByteMicros = 125; // one 8-byte data packet per 1 ms frame
    return latency;
}

int TransferMicros(const Latency &latency, int length)
{
    if (length < 0)
        length = 0;
    // Computed in long long so that a large length cannot overflow before the clamp below. With
    // LowSpeedLatency, 64 bytes take 2000 + 125 * 64 = 10000 microseconds.
    long long micros = latency.fixedMicros + static_cast<long long>(latency.perByteMicros) * length;
    return static_cast<int>(std::max(0LL, std::min(micros, static_cast<long long>(INT_MAX))));
}

int Registry::BusMicros(int length) const
{
    // A time set for exactly this length replaces the formula. The caller must hold the mutex, as
    // this method does not lock.
    auto it = lengthMicros.find(length);
    return it != lengthMicros.end() ? it->second : TransferMicros(latency, length);
}

int TransferMicros(int length)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    return registry.BusMicros(length);
}

void SetLatency(const Latency &latency)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    registry.latency = latency;
}

void SetLatencyForLength(int length, int micros)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // A negative time removes the entry and brings the formula back; 0 is kept as a real setting
    // and means no delay.
    if (micros < 0)
        registry.lengthMicros.erase(length);
    else
        registry.lengthMicros[length] = micros;
}

void SetSharedBus(bool shared)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // DoTransfer chooses its wire as it starts, so a transfer already waiting or running keeps the
    // one it has.
    registry.sharedBus = shared;
}

std::string HubOf(const std::string &path)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    if (!registry.sharedBus)
        return std::string();
    // Only the current path of a plugged device matches; one saved before a replug gives the empty
    // string.
    for (const auto &entry : registry.devices)
        if (entry.second.plugged && entry.second.path == path)
            return "sim hub";
    return std::string();
}

} // namespace zelsim

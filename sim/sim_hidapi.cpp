// hidapi's C API over the simulator. The declarations come from
// hidapi's own header, so the signatures are the real ones.
#include <hidapi/hidapi.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim_registry.h"

using namespace zelsim;

// One open device. It belongs to one plug of one simulated device: after an
// unplug or a replug every transfer through it fails.
struct hid_device_ {
    DeviceRef ref;
    // Copied from the device at open and compared in Attached. The ref alone would not do, since
    // it stays the same across a replug.
    uint64_t plugSeq;
    // hid_error returns a pointer into this string, so that pointer is good only until the next
    // call that changes the error or closes the handle.
    std::wstring error;
};

namespace {

using Lock = std::lock_guard<std::mutex>;

// hid_error(NULL): the last failure of enumerate or open in this thread.
thread_local std::wstring globalError;

const wchar_t kNoError[] = L"Success";
const wchar_t kGone[] = L"device disconnected";

wchar_t *CopyWide(const std::wstring &text)
{
    // Allocated with calloc because hid_free_enumeration releases it with free. The extra zeroed
    // element is the terminator.
    wchar_t *copy = static_cast<wchar_t *>(calloc(text.size() + 1, sizeof(wchar_t)));
    wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

// The device behind an open handle, or null (with the handle's error set)
// when it has gone since the handle was opened.
SimDevice *Attached(Registry &registry, hid_device *dev)
{
    // Covers three cases: the entry removed by Reset, the device unplugged, and the device plugged
    // again under a new number. The caller holds the registry mutex, and the result is valid only
    // while it does.
    SimDevice *device = registry.Find(dev->ref);
    if (!device || !device->plugged || device->plugSeq != dev->plugSeq) {
        dev->error = kGone;
        return nullptr;
    }
    return device;
}

void Sleep(int micros)
{
    if (micros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// One transfer through an open handle: faults, the controller's answer, the
// transcript entry and the bus time, which is spent after the lock is let go.
int DoTransfer(hid_device *dev, Op op, unsigned char *data, size_t length)
{
    // With no handle there is nowhere to put an error text, so only the return value tells.
    if (!dev)
        return -1;
    // Rejecting empty buffers makes reading data[0] below valid, and the limit of 65536 bytes
    // keeps the casts of length to int exact.
    if (!data || length == 0 || length > 0x10000) {
        dev->error = L"invalid buffer";
        return -1;
    }
    dev->error = kNoError;
    Registry &registry = TheRegistry();
    // Shared ownership keeps the mutex alive if Reset removes the device while this thread waits
    // for it or holds it.
    std::shared_ptr<std::mutex> wire;
    {
        // This lock is held only to pick the wire. Waiting for the wire with the registry locked
        // would stall every other device and the simulator's own calls.
        Lock lock(registry.mutex);
        SimDevice *device = registry.Find(dev->ref);
        if (!device) {
            dev->error = kGone;
            return -1;
        }
        wire = registry.sharedBus ? registry.hubWire : device->wire;
    }
    // The whole transfer, answer and bus time, happens on the wire, so the
    // transcript shows transfers in the order they crossed it.
    Lock onWire(*wire);
    int busMicros = 0;
    int result = -1;
    {
        Lock lock(registry.mutex);
        // Looked up again because the registry was unlocked during the wait for the wire, and a
        // Reset then would have destroyed the earlier entry.
        SimDevice *device = registry.Find(dev->ref);
        if (!device) {
            dev->error = kGone;
            return -1;
        }
        // In a feature transfer the first byte of the buffer is the report id. A read only fills
        // the buffer, so its content means nothing yet and -1 is recorded.
        Transfer record{op, op == Op::Read ? -1 : data[0], static_cast<int>(length), -1, {}};
        // Stamped once the wire is ours, so time spent queueing behind another transfer is not
        // hidden in the record.
        record.at = std::chrono::steady_clock::now();
        Fault fault;
        // Taken before the Attached check so that a Vanish fault unplugs the device in time to
        // fail this very transfer. A transfer on a stale handle therefore uses up a fault too.
        bool faulted = device->TakeFault(op, record.reportId, &fault);
        if (faulted && fault.kind == FaultKind::Vanish)
            device->plugged = false;

        // A vanished device costs no bus time, but the attempt still goes into the transcript with
        // result -1.
        if (!Attached(registry, dev)) {
            result = -1;
        } else if (faulted && fault.kind == FaultKind::Fail) {
            dev->error = L"simulated transfer failure";
            // An injected failure takes as long as the full requested length, and the controller
            // sees nothing of the transfer.
            busMicros = registry.BusMicros(static_cast<int>(length));
        } else {
            int busBytes = 0;
            if (op == Op::GetFeature) {
                std::vector<unsigned char> report;
                // A device without a controller leaves the report empty and gets the same error as
                // an unknown report id.
                if (device->controller)
                    report = device->controller->Report(data[0]);
                if (report.empty()) {
                    dev->error = L"report not supported by the device";
                    busBytes = static_cast<int>(length);
                } else {
                    // A 64-byte report read into a 128-byte buffer returns 64, is timed as 64 and
                    // leaves the rest untouched. A buffer shorter than the report gets only its
                    // beginning.
                    size_t n = std::min(length, report.size());
                    memcpy(data, report.data(), n);
                    record.data.assign(data, data + n);
                    result = busBytes = static_cast<int>(n);
                }
            } else if (op == Op::SendFeature) {
                // Recorded before the controller decides, so refused reports appear in the
                // transcript with their bytes.
                record.data.assign(data, data + length);
                busBytes = static_cast<int>(length);
                if (device->controller &&
                    device->controller->Receive(data, static_cast<int>(length))) {
                    result = static_cast<int>(length);
                    // Only accepted command reports are listed, cut to kCommandSize bytes. The
                    // copy relies on Receive refusing anything shorter. Sub-commands appear in the
                    // transcript alone.
                    if (data[0] == kReportCommand)
                        device->commands.emplace_back(data, data + kCommandSize);
                } else {
                    dev->error = L"report refused by the device";
                }
            } else {
                result = 0; // no input report is ever queued
            }
            // The transfer has already taken effect: the buffer is filled or the command carried
            // out, and only the count is altered. A transfer that failed keeps its -1.
            if (faulted && fault.kind == FaultKind::WrongCount && result >= 0)
                result = fault.count;
            if (op != Op::Read)
                busMicros = registry.BusMicros(busBytes);
        }
        record.result = result;
        device->transcript.push_back(std::move(record));
    }
    // The registry is unlocked here but the wire is still held, so the next transfer on this wire
    // waits while devices on other wires carry on.
    Sleep(busMicros);
    return result;
}

// Copies one of the device's strings for the hid_get_*_string calls.
int GetString(hid_device *dev, wchar_t *string, size_t maxlen, std::wstring SimDevice::*field,
              bool serial)
{
    if (!dev || !string || maxlen == 0)
        return -1;
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // String requests go past the wire, the faults and the transcript; they need only a handle
    // that is still attached.
    SimDevice *device = Attached(registry, dev);
    if (!device)
        return -1;
    if (device->nullStrings) {
        dev->error = L"string not available";
        return -1;
    }
    // For the serial, field is a null member pointer, so it must be used only in the other branch.
    std::wstring text = serial ? device->SerialString() : device->*field;
    // wcsncpy writes no terminator when the text fills the buffer, hence the next line. With
    // maxlen 4, "1e61" comes back as "1e6".
    wcsncpy(string, text.c_str(), maxlen);
    string[maxlen - 1] = L'\0';
    return 0;
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    // Nothing to prepare, as the registry is built on first use.
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    hid_device_info *first = nullptr;
    // Points at the link to fill next, first the list head and then each entry's next, so entries
    // are appended in plug order without walking the list.
    hid_device_info **tail = &first;
    for (auto &entry : registry.OnBus()) {
        SimDevice &device = *entry.second;
        // A zero vendor or product id matches any device.
        if ((vendor_id && vendor_id != device.vendorId) ||
            (product_id && product_id != device.productId))
            continue;
        // The zeroed memory supplies the null next of the last entry, and the null strings of a
        // device with nullStrings set.
        auto *info = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
        info->path = strdup(device.path.c_str());
        info->vendor_id = device.vendorId;
        info->product_id = device.productId;
        if (!device.nullStrings) {
            info->serial_number = CopyWide(device.SerialString());
            info->manufacturer_string = CopyWide(device.manufacturer);
            info->product_string = CopyWide(device.product);
        }
        info->release_number = 0x0100;
        info->usage_page = 0xFF00; // vendor-defined, as these controllers declare
        info->usage = 0x0001;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    globalError = first ? kNoError : L"No HID devices found in the system.";
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        // Read before the entry is freed. Strings left null need no test, since free accepts null.
        hid_device_info *next = devs->next;
        free(devs->path);
        free(devs->serial_number);
        free(devs->manufacturer_string);
        free(devs->product_string);
        free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    if (!path) {
        globalError = L"no path";
        return nullptr;
    }
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    for (auto &entry : registry.OnBus()) {
        SimDevice &device = *entry.second;
        if (device.path != path)
            continue;
        // Tested before failOpen. The flag is cleared so that a later Replug can be opened, and
        // the break leads to the "no such device" error.
        if (device.vanishOnOpen) {
            device.vanishOnOpen = false;
            device.plugged = false;
            break;
        }
        if (device.failOpen) {
            globalError = L"Failed to open a device with path: device busy";
            return nullptr;
        }
        // Several handles may be open on one device, and each counts until its own hid_close.
        ++device.openCount;
        globalError = kNoError;
        return new hid_device_{entry.first, device.plugSeq, kNoError};
    }
    globalError = L"Failed to open a device with path: no such device";
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t *serial_number)
{
    std::string path;
    {
        Registry &registry = TheRegistry();
        // The lock ends with this block because hid_open_path takes the same mutex. If the device
        // is replugged in between, its path has changed and the open fails.
        Lock lock(registry.mutex);
        for (auto &entry : registry.OnBus()) {
            SimDevice &device = *entry.second;
            // Unlike in hid_enumerate, zero is no wildcard here: both ids must be equal.
            if (device.vendorId != vendor_id || device.productId != product_id)
                continue;
            // A null serial accepts the first device with these ids. A device that hides its
            // strings cannot be found by serial.
            if (serial_number && (device.nullStrings || device.SerialString() != serial_number))
                continue;
            path = device.path;
            break;
        }
    }
    if (path.empty()) {
        globalError = L"Device with requested VID/PID/(SerialNumber) not found";
        return nullptr;
    }
    return hid_open_path(path.c_str());
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (!dev)
        return;
    {
        Registry &registry = TheRegistry();
        Lock lock(registry.mutex);
        // Found by ref alone, so the count also drops for a handle gone stale through a replug.
        // After a Reset there is no entry left to update.
        if (SimDevice *device = registry.Find(dev->ref))
            --device->openCount;
    }
    delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *dev, unsigned char *data,
                                                       size_t length)
{
    return DoTransfer(dev, Op::GetFeature, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *data,
                                                        size_t length)
{
    // Sending never writes to the buffer; Transfer only shares the code path.
    return DoTransfer(dev, Op::SendFeature, const_cast<unsigned char *>(data), length);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    return DoTransfer(dev, Op::Read, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int)
{
    // The timeout is ignored: with no input report to wait for, the call gives 0 without waiting
    // it out.
    return DoTransfer(dev, Op::Read, data, length);
}

// The controllers have no output reports.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *, size_t)
{
    if (!dev)
        return -1;
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // Attached has already set the error if the device is gone. Both cases return -1 and leave no
    // transcript entry.
    if (Attached(registry, dev))
        dev->error = L"no output endpoint";
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int)
{
    if (!dev)
        return -1;
    Registry &registry = TheRegistry();
    Lock lock(registry.mutex);
    // The mode itself is not stored, because reads do not wait for input in either mode.
    return Attached(registry, dev) ? 0 : -1;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return GetString(dev, string, maxlen, &SimDevice::manufacturer, false);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    return GetString(dev, string, maxlen, &SimDevice::product, false);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *dev, wchar_t *string,
                                                     size_t maxlen)
{
    // No field to point at: the serial may have to be computed, so the flag selects SerialString.
    return GetString(dev, string, maxlen, nullptr, true);
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev)
{
    // The string is empty until this thread first enumerates or opens something, and that reads as
    // success.
    if (!dev)
        return globalError.empty() ? kNoError : globalError.c_str();
    return dev->error.c_str();
}

} // extern "C"

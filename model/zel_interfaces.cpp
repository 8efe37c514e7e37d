// Base constructors and destructors that keep a device and its view pointing
// at each other, and the two lists of devices and views.
#include "zel_interfaces.h"

#include "zel_device.h"

// ---- ZelDeviceInterface ----

ZelDeviceInterface::ZelDeviceInterface() : ctrlset(nullptr)
{
}

ZelDeviceInterface::~ZelDeviceInterface()
{
    // The view outlives us: it must not keep pointing at a dead device. Its
    // title stays as it is until the next rescan attaches something.
    UnlinkCtrlset();
}

void ZelDeviceInterface::UnlinkCtrlset()
{
    if (ctrlset)
        ctrlset->ClearDevice();
    ctrlset = nullptr;
}

// ---- ZelCtrlsetInterface ----

ZelCtrlsetInterface::ZelCtrlsetInterface(ZelCtrlsetCollection *coll, int id)
    : deviceId(id), collection(coll), device(nullptr)
{
    collection->AppendCtrlset(this);
}

void ZelCtrlsetInterface::QueueCommand(DeviceCommand command, CommandDone done)
{
    ZelDeviceCollection *devices = collection ? collection->GetDeviceCollection() : nullptr;
    if (device && devices && devices->FindDevice(deviceId) == device)
        devices->QueueCommand(deviceId, std::move(command), std::move(done));
    else
        RunCommandNow(device, command, done);
}

ZelCtrlsetInterface::~ZelCtrlsetInterface()
{
    if (device)
        device->ClearCtrlset();
    device = nullptr;
    // A device that lost its controller still points at its view until the
    // next rescan, although the view no longer points back. Let go of it as
    // well, or the rescan that destroys that device would reach a dead view.
    if (ZelDeviceCollection *devices = collection->GetDeviceCollection())
        devices->ForgetCtrlset(this);
    // Does nothing when the collection is already tearing its list down.
    collection->RemoveCtrlset(this);
}

// ---- ZelDeviceCollection ----

ZelDevice *ZelDeviceCollection::Cursor::Next()
{
    if (!node)
        return nullptr;
    ZelDevice *dev = node->device;
    node = node->next;
    return dev;
}

namespace {

thread_local std::string threadFailure;

} // namespace

void ZelDeviceInterface::SetLastFailure(std::string why)
{
    threadFailure = why;
    std::lock_guard<std::mutex> lock(failureMutex);
    lastFailure = std::move(why);
}

const std::string &ZelDeviceInterface::FailureOnThisThread()
{
    return threadFailure;
}

// By value: the threaded collection keeps both in its queue.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void ZelDeviceCollection::QueueCommand(int id, DeviceCommand command, CommandDone done)
{
    RunCommandNow(FindDevice(id), command, done);
}

void RunCommandNow(ZelDeviceInterface *device, const DeviceCommand &command,
                   const CommandDone &done)
{
    CommandResult result;
    if (!device) {
        result.failure = ZEL_NOT_CONNECTED_TEXT;
    } else {
        result.ok = command(*device);
        if (!result.ok)
            result.failure = device->LastFailure();
    }
    if (done)
        done(result);
}

ZelDeviceCollection::ZelDeviceCollection()
    : first(nullptr), last(nullptr), ctrlsetCollection(nullptr)
{
}

ZelDeviceCollection::~ZelDeviceCollection()
{
    DeleteAllDevices();
    if (ctrlsetCollection && ctrlsetCollection->GetDeviceCollection() == this)
        ctrlsetCollection->ClearDeviceCollection();
    ctrlsetCollection = nullptr;
}

void ZelDeviceCollection::AppendDevice(ZelDevice *dev)
{
    Node *node = new Node{dev, nullptr};
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
}

void ZelDeviceCollection::DeleteAllDevices()
{
    // Unlink the whole list first so that nothing reachable from `first`
    // is half-destroyed while the devices go.
    Node *node = first;
    first = last = nullptr;
    while (node) {
        Node *next = node->next;
        delete node->device;
        delete node;
        node = next;
    }
}

void ZelDeviceCollection::ForgetCtrlset(const ZelCtrlsetInterface *view)
{
    for (Node *node = first; node; node = node->next) {
        if (node->device->IsShownBy(view))
            node->device->ClearCtrlset();
    }
}

// ---- ZelCtrlsetCollection ----

ZelCtrlsetInterface *ZelCtrlsetCollection::Cursor::Next()
{
    if (!node)
        return nullptr;
    ZelCtrlsetInterface *view = node->ctrlset;
    node = node->next;
    return view;
}

ZelCtrlsetCollection::ZelCtrlsetCollection(ZelDeviceCollection *devices)
    : first(nullptr), last(nullptr), deviceCollection(devices)
{
}

ZelCtrlsetCollection::~ZelCtrlsetCollection()
{
    // Take each node off the list before deleting its view, so the view's
    // destructor no longer finds itself listed.
    while (first) {
        Node *node = first;
        first = node->next;
        if (!first)
            last = nullptr;
        ZelCtrlsetInterface *view = node->ctrlset;
        delete node;
        delete view;
    }
    if (deviceCollection && deviceCollection->GetCtrlsetCollection() == this)
        deviceCollection->SetCtrlsetCollection(nullptr);
    deviceCollection = nullptr;
}

bool ZelCtrlsetCollection::RebuildControls(int deviceId)
{
    for (Node *node = first; node; node = node->next) {
        if (node->ctrlset->GetId() == deviceId) {
            node->ctrlset->BuildControls();
            return true;
        }
    }
    return false;
}

void ZelCtrlsetCollection::AppendCtrlset(ZelCtrlsetInterface *view)
{
    Node *node = new Node{view, nullptr};
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
}

bool ZelCtrlsetCollection::RemoveCtrlset(ZelCtrlsetInterface *view)
{
    Node *prev = nullptr;
    Node *node = first;
    while (node && node->ctrlset != view) {
        prev = node;
        node = node->next;
    }
    if (!node)
        return false;
    if (prev)
        prev->next = node->next;
    else
        first = node->next;
    if (node == last)
        last = prev; // the node before the removed last one, or null
    delete node;
    return true;
}

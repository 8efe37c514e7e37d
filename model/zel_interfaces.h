// The four abstract interfaces that keep devices and their views apart.
// A device pushes every change to its control set (view); windows act on
// devices only through ZelDeviceInterface, found by id in the collection.
// The bases keep the device<->view back-pointers and the two lists, and
// each side lets go of the other when it is destroyed.
#ifndef ZEL_MODEL_ZEL_INTERFACES_H
#define ZEL_MODEL_ZEL_INTERFACES_H

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>

#include "unopenable_controllers.h"
#include "zel_vocabulary.h"

// Line numbering shared by devices and views: 12 lines, 0-3 the base
// outputs, 4-7 slot 0, 8-11 slot 1; module line index k = line - 4 (0-7).

class ZelCtrlsetInterface;
class ZelDeviceInterface;
class ZelCtrlsetCollection;
class ZelDevice;
struct ControllerState;

// What a queued command did: whether it went through, and why not.
struct CommandResult {
    bool ok = false;
    std::string failure; // as LastFailure; the not-connected text for a device that was gone
};
// A command: runs on the thread that may make transfers to the device.
using DeviceCommand = std::function<bool(ZelDeviceInterface &device)>;
// Told the command's result, on the views' thread.
using CommandDone = std::function<void(const CommandResult &result)>;

// The failure text of a command to a controller that is not there.
inline constexpr char ZEL_NOT_CONNECTED_TEXT[] = "the controller is not connected";
// Runs a command on `device` (null: not connected) on this thread and tells
// `done` at once.
void RunCommandNow(ZelDeviceInterface *device, const DeviceCommand &command,
                   const CommandDone &done);

class ZelDeviceInterface {
public:
    ZelDeviceInterface();
    virtual ~ZelDeviceInterface();

    virtual void Poll() = 0;
    virtual bool SetOutput(int line, bool on) = 0;
    virtual int ReadCounters() = 0;
    virtual bool IsConnected() = 0;
    virtual bool ReadConfig(uint32_t *hwConfig, uint32_t *userConfig, uint32_t registers[8]) = 0;
    virtual bool SetUserConfig(uint32_t word) = 0;
    virtual bool SetHardwareConfig(uint32_t word) = 0;
    virtual bool SetReactionRegister(int reg, uint32_t word) = 0;
    virtual bool SaveToEeprom() = 0;
    virtual bool RestoreFromEeprom() = 0;
    virtual bool RestoreFactoryDefaults() = 0;
    virtual bool SetId(int newId) = 0;

    void SetCtrlset(ZelCtrlsetInterface *view) { ctrlset = view; }
    void ClearCtrlset() { ctrlset = nullptr; }
    bool HasCtrlset() const { return ctrlset != nullptr; }
    bool IsShownBy(const ZelCtrlsetInterface *view) const { return ctrlset == view; }
    // Device and view let go of each other, as when the device is destroyed.
    void UnlinkCtrlset();

    // Why the last call failed, for the user; every call clears it first and
    // a failing one sets it (as hidapi keeps its error string). A copy: the
    // calls may run on a bus segment's command thread.
    std::string LastFailure() const
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        return lastFailure;
    }

    // What the last call made on this thread left as its failure (as
    // LastFailure, but not overwritten by another thread's calls).
    static const std::string &FailureOnThisThread();

protected:
    // Sets LastFailure and this thread's failure.
    void SetLastFailure(std::string why);

    ZelCtrlsetInterface *ctrlset;
    mutable std::mutex failureMutex;
    std::string lastFailure;

private:
    ZelDeviceInterface(const ZelDeviceInterface &) = delete;
    ZelDeviceInterface &operator=(const ZelDeviceInterface &) = delete;
};

class ZelCtrlsetInterface {
public:
    ZelCtrlsetInterface(ZelCtrlsetCollection *collection, int deviceId);
    virtual ~ZelCtrlsetInterface();

    virtual void ShowInput(int index, bool on) = 0;
    virtual void ShowOutput(int line, bool on) = 0;
    virtual void ShowCounter(int index, int value) = 0;
    virtual void ShowText(const char *text) = 0;
    virtual void UpdateTitle() = 0;
    virtual void BuildControls() = 0;
    // The device's whole typed state, after the calls above of each poll
    // and when the controller is lost: what a view needs beyond them (lines
    // whose state cannot be told, the sensors as data, the connection).
    virtual void ShowState(const ControllerState &) {}

    int GetId() const { return deviceId; }
    // Queues a command to this view's device through the device collection;
    // a device that the collection does not list runs it at once, and
    // without a device `done` hears that the controller is not connected.
    void QueueCommand(DeviceCommand command, CommandDone done);
    void SetDevice(ZelDeviceInterface *dev) { device = dev; }
    void ClearDevice() { device = nullptr; }

protected:
    const int deviceId;
    ZelCtrlsetCollection *collection;
    ZelDeviceInterface *device;

private:
    ZelCtrlsetInterface(const ZelCtrlsetInterface &) = delete;
    ZelCtrlsetInterface &operator=(const ZelCtrlsetInterface &) = delete;
};

class ZelDeviceCollection {
public:
    struct Node {
        ZelDevice *device;
        Node *next;
    };
    // Walks `devices` from the front; Next() gives null after the last one.
    class Cursor {
    public:
        explicit Cursor(const Node *first) : node(first) {}
        ZelDevice *Next();

    private:
        const Node *node;
    };

    ZelDeviceCollection();
    virtual ~ZelDeviceCollection();

    virtual void Rescan(bool userInitiated) = 0;
    virtual void Tick() = 0;
    virtual ZelDeviceInterface *FindDevice(int id) = 0;
    // Runs `command` on the device with this id and tells `done` how it
    // went. Commands to one device run in the order they were queued. Here
    // both run at once on the caller's thread; a collection with I/O
    // threads runs the command there and `done` later on the views' thread.
    virtual void QueueCommand(int id, DeviceCommand command, CommandDone done);
    // Runs `then` once the rescan asked for last has attached its devices:
    // at once after a rescan on the caller's thread, later on the same
    // thread when it runs in the background. Dropped if the collection
    // stops first.
    // By value: the background collection keeps it until its rescan ends.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void WhenRescanned(std::function<void()> then) { then(); }

    void SetCtrlsetCollection(ZelCtrlsetCollection *c) { ctrlsetCollection = c; }
    ZelCtrlsetCollection *GetCtrlsetCollection() const { return ctrlsetCollection; }
    void AppendDevice(ZelDevice *dev);
    void DeleteAllDevices();
    // Clears the view pointer of every listed device that still points at
    // `view` (used by a view that is going away).
    void ForgetCtrlset(const ZelCtrlsetInterface *view);
    Cursor IterateDevices() const { return Cursor(first); }

protected:
    Node *first;
    Node *last;
    ZelCtrlsetCollection *ctrlsetCollection;

private:
    ZelDeviceCollection(const ZelDeviceCollection &) = delete;
    ZelDeviceCollection &operator=(const ZelDeviceCollection &) = delete;
};

class ZelCtrlsetCollection {
public:
    struct Node {
        ZelCtrlsetInterface *ctrlset;
        Node *next;
    };
    class Cursor {
    public:
        explicit Cursor(const Node *first) : node(first) {}
        ZelCtrlsetInterface *Next();

    private:
        const Node *node;
    };

    explicit ZelCtrlsetCollection(ZelDeviceCollection *devices);
    virtual ~ZelCtrlsetCollection();

    virtual ZelCtrlsetInterface *GetCtrlset(int deviceId) = 0;
    // Something that happened without the user asking (a controller lost or
    // found again, an automatic rescan): told without interrupting anyone.
    virtual void TellBackgroundEvent(const std::string &) {}
    // The controllers a rescan saw but could not open (told after every
    // rescan, also when empty; a collection says what is new).
    virtual void TellUnopenable(const UnopenableList &) {}
    // Many views are about to change at once (a rescan attaching, a round
    // of polls): a collection may put off laying its views out until the
    // batch ends, so that the cost stays one layout, not one per view.
    // Batches nest; see ZelViewBatch.
    virtual void BeginViewBatch() {}
    virtual void EndViewBatch() {}

    bool RebuildControls(int deviceId);
    ZelDeviceCollection *GetDeviceCollection() const { return deviceCollection; }
    // Whichever of the two collections goes first unhooks itself from the
    // other, so neither keeps a dangling pointer (a rescan after the list
    // view has closed then attaches nothing).
    void ClearDeviceCollection() { deviceCollection = nullptr; }
    Cursor IterateCtrlsets() const { return Cursor(first); }

    // Used by ZelCtrlsetInterface's constructor and destructor.
    void AppendCtrlset(ZelCtrlsetInterface *view);
    bool RemoveCtrlset(ZelCtrlsetInterface *view);

protected:
    Node *first;
    Node *last;
    ZelDeviceCollection *deviceCollection;

private:
    ZelCtrlsetCollection(const ZelCtrlsetCollection &) = delete;
    ZelCtrlsetCollection &operator=(const ZelCtrlsetCollection &) = delete;
};

// One batch of view changes for as long as it lives (none without a
// collection).
class ZelViewBatch {
public:
    explicit ZelViewBatch(ZelCtrlsetCollection *collection) : collection(collection)
    {
        if (collection)
            collection->BeginViewBatch();
    }
    ~ZelViewBatch()
    {
        if (collection)
            collection->EndViewBatch();
    }

private:
    ZelCtrlsetCollection *const collection;

    ZelViewBatch(const ZelViewBatch &) = delete;
    ZelViewBatch &operator=(const ZelViewBatch &) = delete;
};

#endif

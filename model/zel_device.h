// One attached controller: owns its handle, remembers the last line word and
// counters, and on every Poll tells its view what changed. A poll is two
// halves: Fetch (the transfers, into a snapshot; any thread, no view calls)
// and Apply (the view calls; the thread of the views). Every use of the
// handle goes through the gate of the device's bus segment, so a poll on a
// worker thread and a command never overlap on the wire, nor do transfers
// to controllers behind one hub. Commands may run on the segment's command
// thread: they touch no view and read only what is guarded for them.
#ifndef ZEL_MODEL_ZEL_DEVICE_H
#define ZEL_MODEL_ZEL_DEVICE_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bus_segment.h"
#include "controller_state.h"
#include "poll_values.h"
#include "zel_interfaces.h"

class PollRecorder;
struct zel_handle;

// What one poll read from the controller, decoded, and what the views are
// told from it. Plain data, copied from the thread that read it to the
// views' thread.
struct PollSnapshot {
    enum { STATUS_TEXT_LEN = 6 * 52 + 1 };
    enum Extra { EXTRA_TEXT, EXTRA_READ_FAILED, EXTRA_LAYOUT_UNKNOWN };
    bool lost = false; // the state read failed and the handle is closed
    int32_t version = 0;
    uint32_t hwConfig = 0; // the hardware configuration the lines were decoded with
    PollValues values;     // what the history records (sensors unread unless EXTRA_TEXT)
    Extra extra = EXTRA_TEXT;
    char text[STATUS_TEXT_LEN] = {}; // the status text when EXTRA_TEXT
    // Why a transfer of this poll failed (as LastFailure); empty when none did.
    std::string failure;
};

class ZelDevice : public ZelDeviceInterface {
public:
    // Reads the counter range from the controller.
    ZelDevice(int deviceId, zel_handle *handle);
    // With the hardware configuration already read (discovery's info
    // report), finding the counter range costs no transfer.
    ZelDevice(int deviceId, zel_handle *handle, uint32_t hwConfig);
    ~ZelDevice() override;

    // Fetch then Apply.
    void Poll() override;
    // The poll's transfers; false (and nothing read) when the controller is
    // not connected. Any thread.
    bool Fetch(PollSnapshot *snapshot);
    // The poll's view calls, in the order Poll has always made them; the
    // views' thread.
    void Apply(const PollSnapshot &snapshot);
    // The controller's state as the last applied poll left it (the views'
    // thread); before the first poll, its lines from discovery's info read.
    const ControllerState &State() const { return state; }
    // Where discovery found it: hidapi's path and the USB strings.
    void SetOrigin(const std::string &path, const std::string &serial,
                   const std::string &manufacturer);
    bool SetOutput(int line, bool on) override;
    int ReadCounters() override;
    bool IsConnected() override;
    bool ReadConfig(uint32_t *hwConfig, uint32_t *userConfig, uint32_t registers[8]) override;
    bool SetUserConfig(uint32_t word) override;
    bool SetHardwareConfig(uint32_t word) override;
    bool SetReactionRegister(int reg, uint32_t word) override;
    bool SaveToEeprom() override;
    bool RestoreFromEeprom() override;
    bool RestoreFactoryDefaults() override;
    bool SetId(int newId) override;

    // One configuration word: the hardware or user configuration, or a
    // reaction register (reg 0-7).
    enum class ConfigWord { Hardware, User, Reaction };
    // Changes one configuration word without losing another writer's
    // change: under the controller's configuration lock (shared with every
    // program, waited for up to CONFIG_LOCK_WAIT_MS), the word is read,
    // `edit` makes the new word from it, and it is written and read back.
    // With `expected`, the word must still be that (what the caller showed
    // and edited), else nothing is written. False, with the reason as
    // LastFailure, when the lock is not had in time, the word changed since
    // it was shown, the write fails or the read-back differs (a writer that
    // takes no lock changed it meanwhile). *before and *after, when given,
    // get the word read before and after.
    bool ChangeConfigWord(ConfigWord which, int reg, const std::function<uint32_t(uint32_t)> &edit,
                          const uint32_t *expected = nullptr, uint32_t *before = nullptr,
                          uint32_t *after = nullptr);
    enum { CONFIG_LOCK_WAIT_MS = 5000 };

    int GetId() const { return deviceId; }
    // The segment whose gate every transfer passes (at first one of the
    // device's own). Joined before any other thread uses the device.
    void JoinSegment(std::shared_ptr<BusSegment> shared);
    const std::shared_ptr<BusSegment> &Segment() const { return segment; }
    // After SetId ran on a command thread, the views' thread lets go of the
    // view that belongs to the old id (SetId does it itself elsewhere).
    void FollowIdChange();
    // Where the values of each poll go (null: nowhere).
    void SetRecorder(PollRecorder *r) { recorder = r; }
    // Records the slots' module kinds in the device's settings: as the
    // controller reports them now, or as it did when the device was made
    // (no transfer; nothing when that read failed). True when the modules
    // differ from the settings'.
    bool SyncModules();
    bool SyncFoundModules();
    // Records the slot modules of a hardware configuration word as seen on
    // the device `id` (in memory; the settings file is not written); true
    // when that changed a slot's module.
    static bool NoteSeenModules(int id, uint32_t hwConfig);

    // Polls between two reads of the info report, which tell a change of
    // the modules made by another program (one extra transfer each time).
    enum { INFO_EVERY_POLLS = 25 };

    // Line number (4-11) of module bit i (8-15) for a firmware version.
    static int ModuleBitToLine(int bit, int32_t version);
    // Appends one sensor's line of the 1-Wire status text; never writes past
    // the end of `text` (capacity bytes including the terminator).
    static void AppendSensorText(char *text, int capacity, const unsigned char rom[8], int t);

private:
    // Starts a command or read: clears the failure texts; false, with the
    // failure set, when the controller is not connected.
    bool Begin();
    // Records why the call just made failed (the library's text, then the
    // transport's own); returns false.
    bool Fail();
    bool Fail(const char *why);
    // ChangeConfigWord's read, write and read-back (gate and lock held).
    bool ChangeLockedWord(ConfigWord which, int reg, const std::function<uint32_t(uint32_t)> &edit,
                          const uint32_t *expected, uint32_t *before, uint32_t *after);
    // The layout commands check lines against (any thread).
    void SetCommandLayout(const LineLayout &layout);
    LineLayout CommandLayout();
    // The failure text of the call just made on the handle (gate held).
    std::string FailureText() const;
    // Closes the handle of a controller that stopped answering (gate held).
    void Lose();
    void StartState();
    // Reads the info report when it is due (Fetch's thread).
    void ReadModulesIfDue();
    // A poll decoded under another hardware configuration or firmware.
    void ModulesChanged(uint32_t hwConfig, int32_t version);

    std::atomic<int> deviceId;
    std::shared_ptr<BusSegment> segment;
    zel_handle *handle;          // used only while holding the gate
    std::atomic<bool> connected; // handle != null, readable without the gate
    int32_t foundVersion;        // firmware version read when the device was made
    uint32_t foundHw;            // hardware configuration read then
    bool foundHwKnown;
    // The hardware configuration polls decode with (Fetch only: polls of
    // one device never overlap); read again every INFO_EVERY_POLLS polls,
    // and at the next poll after a command that may change it.
    uint32_t fetchHw;
    int pollsToInfo;
    std::atomic<bool> infoDue{false};
    // Until the first poll after attaching (or after the modules changed),
    // every line and counter is shown, so no control keeps an older state.
    bool stateShown;
    // Lines switched since the last poll: shown again even if unchanged, so
    // a button the controller did not follow returns.
    std::atomic<uint16_t> switchedLines;
    ControllerState state; // the views' thread
    int viewId;            // the id the view was attached under (the views' thread)
    std::mutex layoutMutex;
    LineLayout commandLayout; // state.layout, for commands
    PollRecorder *recorder = nullptr;
};

#endif

// One attached controller: owns its handle, remembers the last line word and
// counters, and on every Poll tells its view what changed.
#ifndef ZEL_MODEL_ZEL_DEVICE_H
#define ZEL_MODEL_ZEL_DEVICE_H

#include <stdint.h>

#include "zel_interfaces.h"

class PollRecorder;
struct zel_handle;

class ZelDevice : public ZelDeviceInterface {
public:
    ZelDevice(int deviceId, zel_handle *handle);
    // With the hardware configuration already read (discovery's info
    // report), finding the counter range costs no transfer.
    ZelDevice(int deviceId, zel_handle *handle, uint32_t hwConfig);
    ~ZelDevice() override;

    void Poll() override;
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

    int GetId() const { return deviceId; }
    // Where the values of each poll go (null: nowhere).
    void SetRecorder(PollRecorder *r) { recorder = r; }
    // The firmware version discovery read; 0 once the controller is lost.
    int32_t FirmwareVersion() const;
    // True when the modules the controller reports differ from the settings'.
    bool SyncModules();
    // Records the slot modules of a hardware configuration word as seen on
    // the device `id` (in memory; the settings file is not written); true
    // when that changed a slot's module.
    static bool NoteSeenModules(int id, uint32_t hwConfig);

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

    int deviceId;
    zel_handle *handle;
    // Until the first poll after attaching, every line and counter is
    // shown, so no control keeps an older state.
    bool stateShown;
    // Line-word bits of lines switched since the last poll: shown again
    // even if unchanged, so a button the controller did not follow returns.
    int switchedBits;
    int lineState;
    int firstCounter;
    int lastCounter;
    int *counters;
    PollRecorder *recorder = nullptr;
};

#endif

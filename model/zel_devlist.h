// The program's device collection: turns discovery results into devices by
// show policy, attaches each shown device to its view, polls on each tick and
// rescans after a lost connection.
#ifndef ZEL_MODEL_ZEL_DEVLIST_H
#define ZEL_MODEL_ZEL_DEVLIST_H

#include "zel_interfaces.h"

class PollRecorder;

class ZelDevList : public ZelDeviceCollection {
public:
    ZelDevList();
    ~ZelDevList() override;

    void Rescan(bool userInitiated) override;
    void Tick() override;
    ZelDeviceInterface *FindDevice(int id) override;

    // Whether the last rescan could not save the settings it changed (a
    // device shown again); the settings module holds the reason.
    bool RescanSaveFailed() const { return settingsSaveFailed; }

    // Where every shown device's polls go (null: nowhere); its Tick follows
    // each of this list's ticks.
    void SetPollRecorder(PollRecorder *recorder);

private:
    bool settingsSaveFailed = false;
    PollRecorder *recorder = nullptr;
};

// Ticks left with a lost device before an automatic rescan.
extern unsigned char rescanCountdown;
enum { ZEL_RESCAN_TICKS = 20 };
// The polling period of the window (and of `zelctl watch` by default).
enum { ZEL_POLL_INTERVAL_MS = 200 };

#endif

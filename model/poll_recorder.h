// Where the device list hands the values of every poll it shows: the
// program's history and log. Called on the views' thread, after the poll's
// view calls; Tick at every tick of the device list, also when nothing was
// polled, so buffered output goes out while no controller answers.
#ifndef ZEL_MODEL_POLL_RECORDER_H
#define ZEL_MODEL_POLL_RECORDER_H

#include "poll_values.h"

class PollRecorder {
public:
    virtual ~PollRecorder() = default;
    virtual void RecordPoll(int deviceId, const PollValues &values) = 0;
    virtual void Tick() {}
};

#endif

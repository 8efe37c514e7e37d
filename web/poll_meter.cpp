// Counting polls, failed transfers and poll durations.
#include "poll_meter.h"

// Tallies each poll per device before handing it to the next recorder, if there is one, and files
// turn durations in cumulative buckets.
constexpr double PollMeter::kBoundSeconds[PollMeter::kBounds];

void PollMeter::RecordPoll(int deviceId, const PollValues &values)
{
    Counts &c = counts[deviceId];
    ++c.polls;
    if (!values.connected || !values.sensorsRead)
        ++c.transferErrors;
    if (next)
        next->RecordPoll(deviceId, values);
}

void PollMeter::Tick()
{
    if (next)
        next->Tick();
}

void PollMeter::AddPollDuration(double seconds)
{
    // There is no break: 0.003 s raises all eight buckets from 0.005 up.
    for (int i = 0; i < kBounds; ++i)
        if (seconds <= kBoundSeconds[i])
            ++buckets[i];
    ++buckets[kBounds];
    sum += seconds;
}

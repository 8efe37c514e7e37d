// What the metrics endpoint counts beside the controllers' state: per
// controller the polls and the polls whose transfers failed (the controller
// did not answer, or its extra-state report could not be read), and a
// histogram of how long a turn of polling takes. It stands between the
// device list and the history recording, passing every poll on. Polling
// thread only.
#ifndef ZEL_WEB_POLL_METER_H
#define ZEL_WEB_POLL_METER_H

#include <stdint.h>

#include <map>

#include "poll_recorder.h"

class PollMeter : public PollRecorder {
public:
    // Upper bounds of the histogram's buckets, in seconds (+Inf after).
    static constexpr int kBounds = 10;
    static constexpr double kBoundSeconds[kBounds] = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,  0.1,    0.25,  0.5,  1.0};

    explicit PollMeter(PollRecorder *next) : next(next) {}

    void RecordPoll(int deviceId, const PollValues &values) override;
    void Tick() override;
    // One turn of polling that took `seconds`.
    void AddPollDuration(double seconds);

    struct Counts {
        uint64_t polls = 0;
        uint64_t transferErrors = 0;
    };
    const std::map<int, Counts> &PerController() const { return counts; }
    // Cumulative counts per bound, then the count of all.
    const uint64_t *Buckets() const { return buckets; }
    uint64_t DurationCount() const { return buckets[kBounds]; }
    double DurationSum() const { return sum; }

private:
    PollRecorder *next;
    std::map<int, Counts> counts;
    uint64_t buckets[kBounds + 1] = {};
    double sum = 0;
};

#endif

// Where the history and the log take the time from: UTC milliseconds since
// 1970. The program's clock never runs backwards (the wall time at start
// plus the steady clock's progress); tests use a clock they set by hand.
#ifndef ZEL_MODEL_HISTORY_CLOCK_H
#define ZEL_MODEL_HISTORY_CLOCK_H

#include <stdint.h>

class HistoryClock {
public:
    virtual ~HistoryClock() = default;
    virtual int64_t NowMs() = 0;
};

class SteadyWallClock : public HistoryClock {
public:
    SteadyWallClock();
    int64_t NowMs() override;

private:
    int64_t wallAtStartMs;
    int64_t steadyAtStartMs;
};

class ManualClock : public HistoryClock {
public:
    explicit ManualClock(int64_t ms = 0) : now(ms) {}
    int64_t NowMs() override { return now; }
    void Set(int64_t ms) { now = ms; }
    void Advance(int64_t ms) { now += ms; }

private:
    int64_t now;
};

#endif

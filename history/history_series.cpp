// Turning the two rings into plot points.
#include "history_series.h"

#include <cmath>

namespace {

const double NaN = std::nan("");

void Add(HistoryPoints &p, double t, double v, double lo, double hi)
{
    p.t.push_back(t);
    p.v.push_back(v);
    p.lo.push_back(lo);
    p.hi.push_back(hi);
}

void AddGap(HistoryPoints &p, double t)
{
    if (!p.v.empty() && !std::isnan(p.v.back()))
        Add(p, t, NaN, NaN, NaN);
}

double Celsius(int16_t raw)
{
    return raw / 16.0;
}

// Each counter seen, from the buckets: a point at each bucket's start with
// the bucket's last value, a gap at an empty bucket.
void ExtractCounters(const DeviceHistory &h, int64_t fromMs, int64_t toMs, HistorySeries &out)
{
    const uint8_t mask = h.CounterMask();
    if (!mask)
        return;
    int64_t previousEnd = -1;
    h.ForEachBucket(fromMs - DeviceHistory::kFiveMinutesMs, toMs,
                    [&](const DeviceHistory::Bucket &m) {
                        const double t = m.startMs / 1000.0;
                        const bool joined = previousEnd == m.startMs;
                        previousEnd = m.Empty() ? -1 : m.EndMs();
                        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
                            if (!(mask & (1 << k)))
                                continue;
                            HistoryPoints &p = out.counters[k];
                            if (!joined || m.Empty())
                                AddGap(p, t);
                            if (!m.Empty())
                                Add(p, t, m.counters[k], m.counters[k], m.counters[k]);
                        }
                    });
    // The newest bucket's value holds until the newest poll.
    if (previousEnd <= h.NewestMs())
        return;
    const double newest = h.NewestMs() / 1000.0;
    for (HistoryPoints &p : out.counters)
        if (!p.t.empty() && !std::isnan(p.v.back()) && newest > p.t.back())
            Add(p, newest, p.v.back(), p.v.back(), p.v.back());
}

} // namespace

void ExtractHistory(const DeviceHistory &h, int64_t fromMs, int64_t toMs, HistorySeries &out)
{
    for (HistoryPoints &p : out.sensors)
        p.Clear();
    for (HistoryPoints &p : out.lines)
        p.Clear();
    for (HistoryPoints &p : out.counters)
        p.Clear();
    if (h.Empty())
        return;
    ExtractCounters(h, fromMs, toMs, out);
    const int sensors = h.SensorCount();
    const int64_t pollsFrom = h.OldestPollMs();

    // Buckets cover what the polls no longer hold; one bucket left of the
    // range starts the line there.
    int64_t previousEnd = -1;
    h.ForEachBucket(
        fromMs - DeviceHistory::kFiveMinutesMs, pollsFrom - 1, [&](const DeviceHistory::Bucket &m) {
            if (m.EndMs() > pollsFrom)
                return;
            const double t = m.startMs / 1000.0;
            const double middle = t + m.widthMs / 2000.0;
            const bool joined = previousEnd == m.startMs;
            previousEnd = m.Empty() ? -1 : m.EndMs();
            for (int s = 0; s < sensors; ++s) {
                HistoryPoints &p = out.sensors[s];
                if (!joined || m.mean[s] == DeviceHistory::kGap) {
                    AddGap(p, t);
                    if (m.mean[s] == DeviceHistory::kGap)
                        continue;
                }
                Add(p, middle, Celsius(m.mean[s]), Celsius(m.min[s]), Celsius(m.max[s]));
            }
            for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
                HistoryPoints &p = out.lines[line];
                if (!joined)
                    AddGap(p, t);
                if (m.Empty())
                    continue;
                const double hi = (m.everOn >> line) & 1 ? 1.0 : 0.0;
                const double lo = (m.everOff >> line) & 1 ? 0.0 : 1.0;
                Add(p, t, hi, lo, hi);
            }
        });

    // The last bucket joins the first poll when the polls begin within the
    // minute after it.
    int64_t previousPoll = previousEnd;
    int64_t allowedGap = DeviceHistory::kMinuteMs;
    h.ForEachPoll(fromMs - DeviceHistory::kPollGapMs, toMs + DeviceHistory::kPollGapMs,
                  [&](const DeviceHistory::Poll &poll) {
                      const double t = poll.ms / 1000.0;
                      const bool joined = previousPoll >= 0 && poll.ms - previousPoll <= allowedGap;
                      allowedGap = DeviceHistory::kPollGapMs;
                      const bool connected = poll.lineStates != DeviceHistory::kNoLines;
                      previousPoll = connected ? poll.ms : -1;
                      for (int s = 0; s < sensors; ++s) {
                          HistoryPoints &p = out.sensors[s];
                          const int16_t raw = poll.Temp(s);
                          if (!joined || raw == DeviceHistory::kGap) {
                              AddGap(p, t);
                              if (raw == DeviceHistory::kGap)
                                  continue;
                          }
                          const double c = Celsius(raw);
                          Add(p, t, c, c, c);
                      }
                      for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
                          HistoryPoints &p = out.lines[line];
                          if (!joined || !connected) {
                              AddGap(p, t);
                              if (!connected)
                                  continue;
                          }
                          const double v = (poll.lineStates >> line) & 1 ? 1.0 : 0.0;
                          Add(p, t, v, v, v);
                      }
                  });
}

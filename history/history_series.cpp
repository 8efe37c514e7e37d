// Turning the two rings into plot points.
#include "history_series.h"

#include <cmath>

namespace {

// Builds plot points for one time range from a device's history. ExtractHistory clears the output,
// takes counters from the buckets alone, and takes sensors and lines first from the buckets that
// end by the oldest poll and then from the polls. Each pass remembers where the last data ended,
// or -1 after missing data, and asks for a gap where the next piece does not follow on. A gap is a
// point of NaN values, which splits the line.
const double NaN = std::nan("");

// 344 gives 21.5 degrees; callers filter out kGap first.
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
    // Starts one five-minute width early, so that a bucket running across the left edge is
    // included.
    h.ForEachBucket(fromMs - DeviceHistory::kFiveMinutesMs, toMs,
                    [&](const DeviceHistory::Bucket &m) {
                        const double t = m.startMs / 1000.0;
                        // Buckets join only when one starts exactly where the last one ended and
                        // that one was not empty.
                        const bool joined = previousEnd == m.startMs;
                        previousEnd = m.Empty() ? -1 : m.EndMs();
                        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
                            if (!(mask & (1 << k)))
                                continue;
                            HistoryPoints &p = out.counters[k];
                            if (!joined || m.Empty())
                                p.AddGap(t);
                            if (!m.Empty())
                                p.Add(t, m.counters[k], m.counters[k], m.counters[k]);
                        }
                    });
    // The newest bucket's value holds until the newest poll.
    if (previousEnd <= h.NewestMs())
        return;
    // Reached only when the last bucket visited has data and ends after the newest poll. With a
    // bucket from 600 to 660 s and the newest poll at 642 s, the value is repeated at 642 s
    // instead of stopping at 600 s.
    const double newest = h.NewestMs() / 1000.0;
    for (HistoryPoints &p : out.counters)
        if (!p.t.empty() && !std::isnan(p.v.back()) && newest > p.t.back())
            p.Add(newest, p.v.back(), p.v.back(), p.v.back());
}

} // namespace

// Adds nothing at the start or after another gap, so callers may ask for one repeatedly.
void HistoryPoints::AddGap(double at)
{
    if (!v.empty() && !std::isnan(v.back()))
        Add(at, NaN, NaN, NaN);
}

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
    h.ForEachBucket(fromMs - DeviceHistory::kFiveMinutesMs, pollsFrom - 1,
                    [&](const DeviceHistory::Bucket &m) {
                        // A bucket that runs past the oldest poll is left to the polls, or both
                        // would draw the same time: with the oldest poll at 630 s, a bucket from
                        // 600 to 660 s is skipped.
                        if (m.EndMs() > pollsFrom)
                            return;
                        const double t = m.startMs / 1000.0;
                        // A mean stands at the middle of its bucket, 30 s after the start for a
                        // width of 60000 ms; line states stand at the start.
                        const double middle = t + m.widthMs / 2000.0;
                        const bool joined = previousEnd == m.startMs;
                        previousEnd = m.Empty() ? -1 : m.EndMs();
                        for (int s = 0; s < sensors; ++s) {
                            HistoryPoints &p = out.sensors[s];
                            if (!joined || m.mean[s] == DeviceHistory::kGap) {
                                p.AddGap(t);
                                if (m.mean[s] == DeviceHistory::kGap)
                                    continue;
                            }
                            p.Add(middle, Celsius(m.mean[s]), Celsius(m.min[s]), Celsius(m.max[s]));
                        }
                        for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
                            HistoryPoints &p = out.lines[line];
                            if (!joined)
                                p.AddGap(t);
                            if (m.Empty())
                                continue;
                            // A line seen both on and off gives the value 1 with a range of 0 to
                            // 1; only on gives 1 to 1, only off 0 to 0.
                            const double hi = (m.everOn >> line) & 1 ? 1.0 : 0.0;
                            const double lo = (m.everOff >> line) & 1 ? 0.0 : 1.0;
                            p.Add(t, hi, lo, hi);
                        }
                    });

    // The last bucket joins the first poll when the polls begin within the
    // minute after it.
    int64_t previousPoll = previousEnd;
    int64_t allowedGap = DeviceHistory::kMinuteMs;
    // Widened by one poll gap on both sides, so that polls just outside can carry the lines to the
    // edges.
    h.ForEachPoll(fromMs - DeviceHistory::kPollGapMs, toMs + DeviceHistory::kPollGapMs,
                  [&](const DeviceHistory::Poll &poll) {
                      const double t = poll.ms / 1000.0;
                      const bool joined = previousPoll >= 0 && poll.ms - previousPoll <= allowedGap;
                      // Only the first poll may follow a bucket; later ones are measured against
                      // the usual poll gap.
                      allowedGap = DeviceHistory::kPollGapMs;
                      const bool connected = poll.lineStates != DeviceHistory::kNoLines;
                      // After a lost poll, -1 makes the next one start behind a gap however soon
                      // it comes.
                      previousPoll = connected ? poll.ms : -1;
                      for (int s = 0; s < sensors; ++s) {
                          HistoryPoints &p = out.sensors[s];
                          const int16_t raw = poll.Temp(s);
                          // A missing reading breaks this sensor's line only; the others go on.
                          if (!joined || raw == DeviceHistory::kGap) {
                              p.AddGap(t);
                              if (raw == DeviceHistory::kGap)
                                  continue;
                          }
                          const double c = Celsius(raw);
                          p.Add(t, c, c, c);
                      }
                      for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
                          HistoryPoints &p = out.lines[line];
                          if (!joined || !connected) {
                              p.AddGap(t);
                              if (!connected)
                                  continue;
                          }
                          const double v = (poll.lineStates >> line) & 1 ? 1.0 : 0.0;
                          p.Add(t, v, v, v);
                      }
                  });
}

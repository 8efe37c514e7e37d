// Thinning a sensor's series to the plot's slots, and the document.
#include "history_json.h"

#include <cmath>
#include <limits>

#include "history_names.h"
#include "settings_utf8.h"
#include "zel_vocabulary.h"

namespace {

// Cuts a sensor's readings down to one mean per time slot and builds the JSON document a plot is
// drawn from. HistoryJson takes the series from memory and archive, passes each sensor's points
// through ThinForPlot and drops those outside the range. ThinForPlot feeds a Thinner, which
// gathers one slot at a time and writes it out when a reading of another slot arrives, so the last
// slot needs a flush of its own. NaN marks a break until the JSON turns it into null.
const double kBreak = std::numeric_limits<double>::quiet_NaN();

class Thinner {
public:
    Thinner(std::vector<PlotPoint> &out, int64_t stepMs) : out(out), stepMs(stepMs) {}

    void Add(double t, double v)
    {
        // With a step of 30000 ms, t = 95 s gives 95000 / 30000 = 3.17, so slot 3.
        const int64_t n =
            static_cast<int64_t>(std::floor(t * 1000.0 / static_cast<double>(stepMs)));
        // The first reading flushes too, since `slot` starts at a value no real time gives;
        // nothing is gathered yet, so no point is added.
        if (n != slot)
            Flush();
        slot = n;
        if (std::isnan(v)) {
            if (count == 0)
                breakBefore = true;
            else
                breakAfter = true;
            breakT = t;
            return;
        }
        sum += v;
        sumT += t;
        ++count;
    }

    void Flush()
    {
        if (breakBefore)
            AddBreak(breakT);
        if (count > 0)
            out.push_back({sumT / count, sum / count});
        if (breakAfter)
            AddBreak(breakT);
        sum = sumT = 0;
        count = 0;
        breakBefore = breakAfter = false;
    }

private:
    void AddBreak(double t)
    {
        // A break before the first value or after another break says nothing.
        if (out.empty() || std::isnan(out.back().celsius))
            return;
        // Readings at 10 s and 28 s with a break at 12 s have their mean at 19 s, so the break
        // moves to 19 s rather than before the value it follows.
        out.push_back({std::max(t, out.back().t), kBreak});
    }

    std::vector<PlotPoint> &out;
    int64_t stepMs;
    int64_t slot = std::numeric_limits<int64_t>::min();
    double sum = 0, sumT = 0, breakT = 0;
    int count = 0;
    bool breakBefore = false, breakAfter = false;
};

} // namespace

std::vector<PlotPoint> ThinForPlot(const HistoryPoints &points, int64_t stepMs)
{
    std::vector<PlotPoint> out;
    Thinner thinner(out, stepMs);
    for (size_t i = 0; i < points.t.size(); ++i)
        thinner.Add(points.t[i], points.v[i]);
    thinner.Flush();
    return out;
}

namespace {

// The LL makes the last product 64-bit: a year is 31,536,000,000 ms, more than an int holds. The
// first entry is the default, so the order matters.
const PlotRange kRanges[] = {
    {"1h", kPlotSpanMs, kPlotStepMs},
    {"24h", 24 * 3600 * 1000LL, 5 * 60 * 1000LL},
    {"7d", 7 * 24 * 3600 * 1000LL, 3600 * 1000LL},
    {"30d", 30 * 24 * 3600 * 1000LL, 3 * 3600 * 1000LL},
    {"1y", 365 * 24 * 3600 * 1000LL, 24 * 3600 * 1000LL},
};

} // namespace

const PlotRange *FindPlotRange(const std::string &name)
{
    for (const PlotRange &r : kRanges)
        if (name == r.name)
            return &r;
    return nullptr;
}

const PlotRange &DefaultPlotRange()
{
    return kRanges[0];
}

nlohmann::json HistoryJson(int id, const DeviceHistory *history, int64_t nowMs,
                           const PlotRange &range, HistoryArchive *archive)
{
    const int64_t fromMs = nowMs - range.spanMs;
    nlohmann::json doc;
    doc["id"] = ZelIdText(static_cast<uint32_t>(id));
    doc["range"] = range.name;
    doc["from"] = fromMs / 1000;
    doc["to"] = nowMs / 1000;
    doc["step"] = range.stepMs / 1000;
    // Made an array at once, so that no history gives [] and not null.
    nlohmann::json sensors = nlohmann::json::array();
    if (history) {
        // The names the History window and the CSV files give the sensors.
        const HistoryNames names = SettingsHistoryNames(id, history);
        HistorySeries series;
        ExtractHistoryWithArchive(id, *history, archive, fromMs, nowMs, series);
        for (int s = 0; s < history->SensorCount(); ++s) {
            char rom[17];
            FormatRomCode(history->SensorRom(s), rom);
            nlohmann::json points = nlohmann::json::array();
            for (const PlotPoint &p : ThinForPlot(series.sensors[s], range.stepMs)) {
                // The series reaches one bucket or poll back before the range.
                if (p.t < fromMs / 1000.0 || p.t > nowMs / 1000.0)
                    continue;
                // Whole seconds, down, as `from` and `to`: never past the range.
                const auto t = static_cast<int64_t>(std::floor(p.t));
                // The pair starts with a number, so the library makes it an array and not an
                // object. Values keep two decimals: 21.456 becomes 21.46.
                if (std::isnan(p.celsius))
                    points.push_back({t, nullptr});
                else
                    points.push_back({t, std::round(p.celsius * 100.0) / 100.0});
            }
            sensors.push_back(
                {{"rom", rom},
                 {"name", SettingsTextToUtf8(s < names.sensorCount ? names.sensors[s] : rom)},
                 {"points", points}});
        }
    }
    doc["sensors"] = std::move(sensors);
    return doc;
}

// CSV formatting by hand: the C library's number formatting follows the
// locale's decimal separator, and a CSV file must not.
#include "history_csv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

namespace {

// The width is a minimum, not a limit: 7 at width 3 gives "007", 1234 at width 3 gives "1234".
// Digits are found lowest first, so they wait in a buffer and go out backwards after the padding.
void AppendNumber(std::string &out, unsigned value, int width)
{
    char digits[12];
    int n = 0;
    // The body runs once even for 0, which would otherwise give no digit at width 0 and leave the
    // padding to stand for the number.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int pad = n; pad < width; ++pad)
        out += '0';
    while (n)
        out += digits[--n];
}

bool IsTemperature(int raw)
{
    return raw != ZEL_TEMP_NONE && raw != ZEL_TEMP_CRC_ERROR;
}

void AppendTemperatureField(std::string &out, int raw)
{
    // The comma goes out for a marker too: the field stays empty, but the columns after it keep
    // their places.
    out += ',';
    if (IsTemperature(raw))
        AppendTemperature(out, raw);
}

} // namespace

void AppendCsvField(std::string &out, const std::string &field)
{
    // Only a comma, a quote or a line break forces quoting. Inside quotes each quote is doubled:
    // a"b becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void AppendIsoTime(std::string &out, int64_t ms)
{
    // Times before 1970 are written as 1970: a negative remainder of ms % 1000 would turn into a
    // huge number when cast to unsigned.
    if (ms < 0)
        ms = 0;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    AppendNumber(out, static_cast<unsigned>(utc.tm_year + 1900), 4);
    out += '-';
    AppendNumber(out, static_cast<unsigned>(utc.tm_mon + 1), 2);
    out += '-';
    AppendNumber(out, static_cast<unsigned>(utc.tm_mday), 2);
    out += 'T';
    AppendNumber(out, static_cast<unsigned>(utc.tm_hour), 2);
    out += ':';
    AppendNumber(out, static_cast<unsigned>(utc.tm_min), 2);
    out += ':';
    AppendNumber(out, static_cast<unsigned>(utc.tm_sec), 2);
    out += '.';
    AppendNumber(out, static_cast<unsigned>(ms % 1000), 3);
    out += 'Z';
}

void AppendTemperature(std::string &out, int raw)
{
    // Negating as unsigned is defined even for the lowest int. The sign is written apart from the
    // digits because the whole part can be 0: -8 gives "-", then 8 >> 4 = 0, then 8 * 625 = 5000,
    // so "-0.5000".
    unsigned magnitude = raw < 0 ? 0u - static_cast<unsigned>(raw) : static_cast<unsigned>(raw);
    if (raw < 0)
        out += '-';
    AppendNumber(out, magnitude >> 4, 1);
    out += '.';
    // A sixteenth is 0.0625, so the remainder times 625 is exact; the width keeps the leading zero
    // of 1 * 625 as "0625".
    AppendNumber(out, (magnitude & 15) * 625, 4);
}

std::string HistoryCsv(const DeviceHistory &history, int64_t from, int64_t to,
                       const HistoryNames &names, const std::vector<HistoryBucket> &older)
{
    const int sensors = history.SensorCount();
    // Buckets cover what the polls no longer hold.
    const int64_t pollsFrom = history.Empty() ? to + 1 : history.OldestPollMs();
    // With no polls held, pollsFrom is to + 1, so buckets may fill the range right up to its end.
    const int64_t bucketsTo = std::min(to, pollsFrom - 1);
    const int64_t ringFrom = history.FiveMinutesFromMs();
    // Walked twice, once to learn whether there are bucket rows and once to write them, so header
    // and rows agree. The older buckets come first and stop where the five-minute ring begins, so
    // none is given twice.
    auto forEachBucket = [&](auto f) {
        for (const HistoryBucket &m : older)
            if (!m.Empty() && m.startMs >= from && m.startMs <= bucketsTo && m.startMs < ringFrom)
                f(m);
        // A bucket that reaches past the oldest poll held is left out, as its polls get rows of
        // their own.
        history.ForEachBucket(from, bucketsTo, [&](const DeviceHistory::Bucket &m) {
            if (!m.Empty() && m.EndMs() <= pollsFrom)
                f(m);
        });
    };
    bool anyBucket = false;
    forEachBucket([&](const DeviceHistory::Bucket &) { anyBucket = true; });
    const uint8_t counters = anyBucket ? history.CounterMask() : 0;

    std::string out = "time";
    for (int s = 0; s < sensors; ++s) {
        // A sensor without a name still gets its column, with an empty heading, because the rows
        // below write a field for every sensor of the history.
        const std::string &name = s < names.sensorCount ? names.sensors[s] : std::string();
        out += ',';
        AppendCsvField(out, name);
        if (anyBucket) {
            out += ',';
            AppendCsvField(out, name + " min");
            out += ',';
            AppendCsvField(out, name + " max");
        }
    }
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (names.lineMask & (1 << line)) {
            out += ',';
            AppendCsvField(out, names.lines[line]);
        }
    }
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (counters & (1 << k)) {
            out += ',';
            AppendCsvField(out, names.lines[4 + k] + " count");
        }
    }
    out += "\r\n";

    forEachBucket([&](const DeviceHistory::Bucket &m) {
        AppendIsoTime(out, m.startMs);
        for (int s = 0; s < sensors; ++s) {
            AppendTemperatureField(out, m.mean[s]);
            AppendTemperatureField(out, m.min[s]);
            AppendTemperatureField(out, m.max[s]);
        }
        for (int line = 0; line < ZEL_LINE_COUNT; ++line)
            if (names.lineMask & (1 << line))
                out += (m.everOn & (1 << line)) ? ",1" : ",0";
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
            if (counters & (1 << k)) {
                out += ',';
                AppendNumber(out, m.counters[k], 1);
            }
        }
        out += "\r\n";
    });

    // The start is moved up to the oldest poll; for an empty history that is to + 1, past the end
    // of the range.
    history.ForEachPoll(from < pollsFrom ? pollsFrom : from, to, [&](const DeviceHistory::Poll &p) {
        AppendIsoTime(out, p.ms);
        const bool connected = p.lineStates != DeviceHistory::kNoLines;
        for (int s = 0; s < sensors; ++s) {
            AppendTemperatureField(out, p.Temp(s));
            // Polls have no minimum or maximum; two empty fields fill those columns.
            if (anyBucket)
                out += ",,";
        }
        for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
            if (names.lineMask & (1 << line)) {
                out += ',';
                if (connected)
                    out += (p.lineStates & (1 << line)) ? '1' : '0';
            }
        }
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
            if (counters & (1 << k))
                out += ',';
        out += "\r\n";
    });
    return out;
}

bool WriteTextFile(const std::string &path, const std::string &text, std::string &error)
{
    // Binary mode keeps the "\r\n" row ends as they are on every platform.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        error = strerror(errno);
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Kept because fclose may change errno. Closing also flushes the buffer, so a full disk may
    // show only there.
    const int writeErrno = errno;
    const bool closed = fclose(f) == 0;
    if (!written || !closed) {
        error = strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

// The daily CSV log files.
#include "history_log.h"
#include "zel_vocabulary.h"

#include <errno.h>
#include <string.h>
#include <time.h>

namespace {

// Turns polls into CSV text per device and appends it to files that are opened only when there is
// something to write. Record decides whether a poll starts a new file, adds a row or is dropped as
// unchanged; StartFile fixes the columns, AppendRow adds text to `pending`, and FlushDevice opens
// the file through OpenFile and writes. The day and columns in DeviceLog must describe every row
// in `pending`, so waiting rows are flushed before either changes. The `failing` flags of all
// devices together decide whether an error is reported.
enum { PENDING_LIMIT = 64 * 1024, MAX_PARTS = 99 };

// Whole UTC days since 1970; an earlier time counts as day 0, so a real day never equals the -1 of
// an unused log.
int64_t DayOf(int64_t ms)
{
    return (ms < 0 ? 0 : ms) / (24 * 3600 * 1000LL);
}

// "2026-12-17" of a day number.
std::string DayText(int64_t day)
{
    std::string iso;
    AppendIsoTime(iso, day * 24 * 3600 * 1000LL);
    return iso.substr(0, 10);
}

// A place whose ROM code starts with a zero byte is empty and gets no column.
bool Present(const SensorReading &r)
{
    return r.rom[0] != 0;
}

int Places(const PollValues &poll)
{
    return poll.sensorCount < ZEL_MAX_SENSORS ? poll.sensorCount : ZEL_MAX_SENSORS;
}

// The file's first line without its line end; false when it cannot be read.
bool FirstLine(FILE *f, std::string &line)
{
    line.clear();
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n')
        line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !ferror(f);
}

} // namespace

// Two lost polls are equal whatever else they hold, so a lost connection adds one row and then one
// a minute.
bool PollValuesDiffer(const PollValues &a, const PollValues &b)
{
    if (a.connected != b.connected)
        return true;
    if (!a.connected)
        return false;
    if (a.lineStates != b.lineStates || a.counterMask != b.counterMask ||
        a.sensorsRead != b.sensorsRead || a.sensorCount != b.sensorCount)
        return true;
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k)
        if ((a.counterMask & (1 << k)) && a.counters[k] != b.counters[k])
            return true;
    // The sensor counts are equal by now, so the places of `a` bound both.
    for (int p = 0; p < Places(a); ++p)
        if (a.sensors[p].raw != b.sensors[p].raw ||
            memcmp(a.sensors[p].rom, b.sensors[p].rom, 8) != 0)
            return true;
    return false;
}

HistoryLog::HistoryLog(std::string f, HistoryClock &c, NamesFn n, ErrorFn r)
    : folder(std::move(f)), clock(c), names(std::move(n)), report(std::move(r))
{
}

// Flush may still open a file or call the error callback, so what that callback uses must outlive
// the log.
HistoryLog::~HistoryLog()
{
    Flush();
    for (auto &entry : logs)
        CloseFile(entry.second);
}

// A lost poll fits any columns, and one without sensor readings fits any sensors: their cells stay
// empty. Otherwise the present sensors must match in number and order, so two swapped sensors
// start a new part.
bool HistoryLog::SameColumns(const DeviceLog &log, const PollValues &poll) const
{
    if (!poll.connected)
        return true;
    if (poll.counterMask != log.counterMask)
        return false;
    if (!poll.sensorsRead)
        return true;
    int n = 0;
    for (int p = 0; p < Places(poll); ++p) {
        if (!Present(poll.sensors[p]))
            continue;
        if (n >= log.sensorCount || memcmp(log.roms[n], poll.sensors[p].rom, 8) != 0)
            return false;
        ++n;
    }
    return n == log.sensorCount;
}

void HistoryLog::StartFile(int id, DeviceLog &log, const PollValues &poll, int64_t day)
{
    // The waiting rows belong to the old day and header, so they go out before these change.
    FlushDevice(id, log);
    CloseFile(log);
    const bool hadColumns = log.day >= 0;
    log.day = day;
    log.hasLast = false;
    log.path.clear(); // chosen when the first rows are written
    // A day that starts while the controller is lost keeps the columns.
    if (!poll.connected && hadColumns)
        return;

    HistoryNames n;
    names(id, poll, n);
    // Cleared only here: a day begun while the controller is lost leaves it set, and the first
    // connected poll then starts a part with the new names.
    log.renamed = false;
    log.sensorCount = 0;
    if (poll.connected && poll.sensorsRead)
        for (int p = 0; p < Places(poll); ++p)
            if (Present(poll.sensors[p]))
                memcpy(log.roms[log.sensorCount++], poll.sensors[p].rom, 8);
    log.lineMask = n.lineMask & 0x0FFF;
    log.counterMask = poll.connected ? poll.counterMask : 0;

    log.header = "time";
    for (int s = 0; s < log.sensorCount; ++s) {
        log.header += ',';
        if (s < n.sensorCount && !n.sensors[s].empty()) {
            AppendCsvField(log.header, n.sensors[s]);
        } else {
            char rom[17];
            FormatRomCode(log.roms[s], rom);
            log.header += rom;
        }
    }
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (log.lineMask & (1 << line)) {
            log.header += ',';
            AppendCsvField(log.header, n.lines[line]);
        }
    }
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (log.counterMask & (1 << k)) {
            log.header += ',';
            AppendCsvField(log.header, n.lines[4 + k] + " count");
        }
    }
}

bool HistoryLog::OpenFile(int id, DeviceLog &log)
{
    const std::string base =
        folder + "/zel-" + ZelIdText(static_cast<uint32_t>(id)) + "-" + DayText(log.day);
    for (int part = 1; part <= MAX_PARTS; ++part) {
        const std::string path =
            base + (part == 1 ? std::string() : "-" + std::to_string(part)) + ".csv";
        // Append mode with reading: a missing file is made, an existing header can be compared,
        // and writes go to the end wherever reading stopped.
        FILE *f = fopen(path.c_str(), "a+b");
        if (!f) {
            Fail(log, path, errno);
            return false;
        }
        std::string first;
        fseek(f, 0, SEEK_END);
        const long size = ftell(f);
        if (size > 0) {
            rewind(f);
            if (!FirstLine(f, first) || first != log.header) {
                fclose(f);
                continue; // someone else's columns: the next part
            }
        }
        setvbuf(f, nullptr, _IONBF, 0); // our own buffer is the only one
        std::string start;
        if (size == 0) {
            start = log.header + "\r\n";
        } else {
            // A row cut short by an earlier failure is ended first.
            fseek(f, -1, SEEK_END);
            if (fgetc(f) != '\n')
                start = "\r\n";
            // C requires a seek between reading and writing on one stream.
            fseek(f, 0, SEEK_END);
        }
        // Goes ahead of the waiting rows, so the header and the first rows are written in one
        // call.
        log.pending.insert(0, start);
        log.file = f;
        log.path = path;
        return true;
    }
    Fail(log, base + ".csv", EEXIST);
    return false;
}

void HistoryLog::AppendRow(DeviceLog &log, int64_t ms, const PollValues &poll)
{
    if (log.pending.empty())
        log.pendingSinceMs = ms;
    std::string &out = log.pending;
    AppendIsoTime(out, ms);
    const bool sensors = poll.connected && poll.sensorsRead;
    // Readings are found by ROM code, not by place. Each column gets its comma even without a
    // value: a lost poll with two sensors, one line and one counter is the time and four commas.
    for (int s = 0; s < log.sensorCount; ++s) {
        out += ',';
        if (!sensors)
            continue;
        for (int p = 0; p < Places(poll); ++p) {
            const SensorReading &r = poll.sensors[p];
            if (memcmp(r.rom, log.roms[s], 8) == 0) {
                if (r.raw != ZEL_TEMP_NONE && r.raw != ZEL_TEMP_CRC_ERROR)
                    AppendTemperature(out, r.raw);
                break;
            }
        }
    }
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        if (log.lineMask & (1 << line)) {
            out += ',';
            if (poll.connected)
                out += (poll.lineStates & (1 << line)) ? '1' : '0';
        }
    }
    for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
        if (log.counterMask & (1 << k)) {
            out += ',';
            if (poll.connected)
                out += std::to_string(poll.counters[k]);
        }
    }
    out += "\r\n";
    log.last = poll;
    log.hasLast = true;
    log.lastRowMs = ms;
}

void HistoryLog::Record(int id, const PollValues &poll)
{
    const int64_t ms = clock.NowMs();
    DeviceLog &log = logs[id];
    const int64_t day = DayOf(ms);
    // A renamed log waits for a connected poll: with a lost one StartFile keeps the old header and
    // the flag, and would run again at each poll.
    if (log.day != day || (log.renamed && poll.connected) || !SameColumns(log, poll)) {
        StartFile(id, log, poll, day);
    } else if (log.hasLast && !PollValuesDiffer(log.last, poll) &&
               ms - log.lastRowMs < kRowEveryMs) {
        if (ms - log.pendingSinceMs >= kFlushMs)
            FlushDevice(id, log);
        return;
    }
    AppendRow(log, ms, poll);
    // The last condition writes a new file's first row at once and spaces out the attempts while
    // opening fails: after a failed try at 0 s, rows at 3 s and 7 s wait and one at 10 s tries
    // again.
    if (log.pending.size() >= PENDING_LIMIT || ms - log.pendingSinceMs >= kFlushMs ||
        (!log.file && ms - log.openTriedMs >= kFlushMs))
        FlushDevice(id, log);
}

void HistoryLog::NamesChanged(int id)
{
    // A device without a log needs no mark, since its first file asks for the names anyway.
    auto it = logs.find(id);
    if (it != logs.end())
        it->second.renamed = true;
}

void HistoryLog::Tick()
{
    const int64_t ms = clock.NowMs();
    for (auto &entry : logs)
        if (!entry.second.pending.empty() && ms - entry.second.pendingSinceMs >= kFlushMs)
            FlushDevice(entry.first, entry.second);
}

void HistoryLog::Flush()
{
    for (auto &entry : logs)
        FlushDevice(entry.first, entry.second);
}

void HistoryLog::FlushDevice(int id, DeviceLog &log)
{
    if (log.pending.empty())
        return;
    if (!log.file)
        log.openTriedMs = clock.NowMs();
    if (!log.file && !OpenFile(id, log)) {
        // Dropped, so that `pending` cannot grow without end while the folder stays unusable.
        log.pending.clear();
        return;
    }
    // Taken after OpenFile, which may have put the header in front.
    const size_t size = log.pending.size();
    // Cleared so that an older error is not reported; EIO is used when the failed write set none.
    errno = 0;
    const bool written = fwrite(log.pending.data(), 1, size, log.file) == size && !ferror(log.file);
    const int error = errno ? errno : EIO;
    log.pending.clear();
    if (!written) {
        // Reopened at the next flush, which ends the cut row first.
        Fail(log, log.path, error);
        CloseFile(log);
        return;
    }
    log.failing = false;
}

void HistoryLog::CloseFile(DeviceLog &log)
{
    if (log.file)
        fclose(log.file);
    log.file = nullptr;
}

void HistoryLog::Fail(DeviceLog &failed, const std::string &path, int error)
{
    // Told when the log goes from working to failing: one device's file or
    // all of them, as long as one still fails, is one failure.
    bool told = false;
    // Looked up before the flag is set: `failed` is itself an entry of `logs`, so setting it first
    // would silence every report.
    for (const auto &entry : logs)
        told = told || entry.second.failing;
    failed.failing = true;
    if (!told && report)
        report("Cannot write the log file " + path + ": " + strerror(error));
}

// The optional continuous log: one CSV file per device per UTC day in a
// folder, "zel-<id>-<YYYY-MM-DD>.csv". A row is written when a value changed
// since the last row (a line, a counter, a temperature, the connection) and
// at least once a minute; rows are buffered and written at the latest 10 s
// after the oldest waiting one. A file's first row is written at once, so a
// folder that cannot be written is told when logging starts. A file whose header differs (the
// device's sensors or names changed) is left alone and the day continues in
// "zel-<id>-<YYYY-MM-DD>-2.csv", "-3", and so on.
//
// A failure to write (no such folder, no permission, a full disk) is
// reported once through the error callback, however many devices' files
// fail; the rows concerned are dropped, the program goes on, and a device's
// file is tried again at most every 10 s. Once every failing file has been
// written again, a new failure is reported again.
#ifndef ZEL_MODEL_HISTORY_LOG_H
#define ZEL_MODEL_HISTORY_LOG_H

#include <stdio.h>

#include <functional>
#include <map>
#include <string>

#include "history_clock.h"
#include "history_csv.h"
#include "poll_values.h"

class HistoryLog {
public:
    // Fills the column names of device `id` for the sensors of `poll` (its
    // places with a ROM code, in order); asked only when a file is opened.
    using NamesFn = std::function<void(int id, const PollValues &poll, HistoryNames &names)>;
    using ErrorFn = std::function<void(const std::string &message)>;

    static constexpr int64_t kFlushMs = 10000;
    static constexpr int64_t kRowEveryMs = 60000;

    HistoryLog(std::string folder, HistoryClock &clock, NamesFn names, ErrorFn report);
    ~HistoryLog();

    void Record(int id, const PollValues &poll);
    // Writes what has waited kFlushMs or more; call it regularly (the poll
    // timer does), so rows reach the disk while no controller is polled.
    void Tick();
    // Writes everything waiting.
    void Flush();
    // The device's names changed: its next row starts a file part with the
    // new header (the rows before keep theirs).
    void NamesChanged(int id);

    const std::string &Folder() const { return folder; }

private:
    struct DeviceLog {
        FILE *file = nullptr;
        int64_t day = -1;
        std::string path;
        std::string header;
        std::string pending;
        int64_t pendingSinceMs = 0;
        // When opening the file was last tried (it is tried at most once
        // per kFlushMs while it fails).
        int64_t openTriedMs = INT64_MIN / 2;
        int64_t lastRowMs = 0;
        bool hasLast = false;
        bool renamed = false;
        bool failing = false; // until a write succeeds
        PollValues last;
        // The sensors of the file's columns.
        int sensorCount = 0;
        unsigned char roms[ZEL_MAX_SENSORS][8] = {};
        uint16_t lineMask = 0;
        uint8_t counterMask = 0;
    };

    bool SameColumns(const DeviceLog &log, const PollValues &poll) const;
    void StartFile(int id, DeviceLog &log, const PollValues &poll, int64_t day);
    bool OpenFile(int id, DeviceLog &log);
    void AppendRow(DeviceLog &log, int64_t ms, const PollValues &poll);
    void FlushDevice(int id, DeviceLog &log);
    void CloseFile(DeviceLog &log);
    void Fail(DeviceLog &log, const std::string &path, int error);

    std::string folder;
    HistoryClock &clock;
    NamesFn names;
    ErrorFn report;
    std::map<int, DeviceLog> logs;
};

// Whether two polls differ in anything a log row shows.
bool PollValuesDiffer(const PollValues &a, const PollValues &b);

#endif

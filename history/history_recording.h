// What the program keeps of every poll it shows: each device's history in
// memory and, when a log folder is given, the daily log files, with names
// from the settings. The device list hands it the polls; the windows read
// the histories and say when names changed.
#ifndef ZEL_MODEL_HISTORY_RECORDING_H
#define ZEL_MODEL_HISTORY_RECORDING_H

#include <functional>
#include <memory>
#include <string>

#include "history_archive.h"
#include "history_disk.h"
#include "history_log.h"
#include "history_store.h"
#include "poll_recorder.h"

class HistoryRecording : public PollRecorder {
public:
    explicit HistoryRecording(HistoryClock &clock);
    ~HistoryRecording() override;

    // Starts the log in `folder` (made if missing); failures to write go to
    // `report`, once until a write succeeds again.
    void StartLog(const std::string &folder, HistoryLog::ErrorFn report);

    using ReportFn = std::function<void(const std::string &)>;
    // Keeps the histories in the file at `path` too (`keepDays` of
    // five-minute buckets) and reads back its last days; faults go to
    // `report` (at once, or from Tick), and with a file that cannot be used
    // the recording goes on in memory. False when it cannot.
    bool StartDisk(const std::string &path, int keepDays, ReportFn report);

    void RecordPoll(int deviceId, const PollValues &values) override;
    // Writes log rows that have waited long enough.
    void Tick() override;
    // Writes every waiting log row and every bucket to the history file.
    void Flush();
    // A device's sensor or line names changed: its log continues in a file
    // with the new header.
    void NamesChanged(int deviceId);

    HistoryStore &Store() { return store; }
    const HistoryLog *Log() const { return log.get(); }
    HistoryDisk *Disk() { return disk.get(); }
    // The older history in the file, for the thread that shows it (the
    // window's, or the polls' in a service); null without a file.
    HistoryArchive *Archive() { return archive.get(); }

private:
    HistoryStore store;
    std::unique_ptr<HistoryLog> log;
    std::unique_ptr<HistoryDisk> disk;
    std::unique_ptr<HistoryArchive> archive;
    ReportFn diskReport;
};

#endif

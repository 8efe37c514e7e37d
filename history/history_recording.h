// What the program keeps of every poll it shows: each device's history in
// memory and, when a log folder is given, the daily log files, with names
// from the settings. The device list hands it the polls; the windows read
// the histories and say when names changed.
#ifndef ZEL_MODEL_HISTORY_RECORDING_H
#define ZEL_MODEL_HISTORY_RECORDING_H

#include <memory>
#include <string>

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

    void RecordPoll(int deviceId, const PollValues &values) override;
    // Writes log rows that have waited long enough.
    void Tick() override;
    // Writes every waiting log row.
    void Flush();
    // A device's sensor or line names changed: its log continues in a file
    // with the new header.
    void NamesChanged(int deviceId);

    HistoryStore &Store() { return store; }
    const HistoryLog *Log() const { return log.get(); }

private:
    HistoryStore store;
    std::unique_ptr<HistoryLog> log;
};

#endif

// The program's recording: history store plus optional log.
#include "history_recording.h"

#include <string.h>

#include <system_error>
#include <filesystem>

#include "history_names.h"

// Passes each poll to the store in memory and, if started, to the CSV log, and hands the store to
// the disk part from Tick, Flush and the destructor. StartDisk and StartLog are optional and
// independent: without them the pointers stay null and the other methods skip them. The store's
// clock times all of it. The store is declared before the log and the disk, so it is destroyed
// after them.
HistoryRecording::HistoryRecording(HistoryClock &clock) : store(clock)
{
}

HistoryRecording::~HistoryRecording()
{
    // A clean stop keeps the current minute.
    if (disk)
        disk->WriteNow(store, store.Clock().NowMs());
}

bool HistoryRecording::StartDisk(const std::string &path, int keepDays, ReportFn report)
{
    diskReport = std::move(report);
    std::string message;
    disk = HistoryDisk::Open(path, keepDays, store, store.Clock().NowMs(), message);
    // The message is passed on whether or not the file can be used.
    if (!message.empty() && diskReport)
        diskReport(message);
    if (disk)
        archive = std::make_unique<HistoryArchive>(path);
    return disk != nullptr;
}

void HistoryRecording::StartLog(const std::string &folder, HistoryLog::ErrorFn report)
{
    // A folder that cannot be made is reported by the first write.
    std::error_code ignored;
    // The error_code form does not throw when the folder cannot be made.
    std::filesystem::create_directories(folder, ignored);
    auto names = [](int id, const PollValues &poll, HistoryNames &out) {
        unsigned char roms[ZEL_MAX_SENSORS][8];
        int count = 0;
        // Skips empty places just as HistoryLog::StartFile does, so name s belongs to the file's
        // sensor column s.
        if (poll.connected && poll.sensorsRead) {
            for (int p = 0; p < poll.sensorCount && p < ZEL_MAX_SENSORS; ++p)
                if (poll.sensors[p].rom[0] != 0)
                    memcpy(roms[count++], poll.sensors[p].rom, 8);
        }
        out = SettingsHistoryNames(id, count, roms, poll.connected ? poll.inputLines : 0,
                                   poll.connected ? poll.unknownLines : 0);
    };
    log = std::make_unique<HistoryLog>(folder, store.Clock(), names, std::move(report));
}

void HistoryRecording::RecordPoll(int deviceId, const PollValues &values)
{
    store.Record(deviceId, values);
    if (log)
        log->Record(deviceId, values);
}

void HistoryRecording::Tick()
{
    if (log)
        log->Tick();
    if (disk) {
        disk->Tick(store, store.Clock().NowMs());
        for (const std::string &message : disk->TakeMessages())
            if (diskReport)
                diskReport(message);
    }
}

void HistoryRecording::Flush()
{
    if (log)
        log->Flush();
    if (disk) {
        disk->WriteNow(store, store.Clock().NowMs());
        for (const std::string &message : disk->TakeMessages())
            if (diskReport)
                diskReport(message);
    }
}

void HistoryRecording::NamesChanged(int deviceId)
{
    if (log)
        log->NamesChanged(deviceId);
}

// The recording's link to the history file: at start it reads the last
// seven days back into the histories in memory; then, once a minute at most,
// it hands the buckets changed since the last write to the writer's thread
// (the newest, still filling, is written again the next time). A clean stop
// writes everything, the current minute included.
#ifndef ZEL_HISTORY_HISTORY_DISK_H
#define ZEL_HISTORY_HISTORY_DISK_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history_store.h"
#include "history_writer.h"

class HistoryDisk {
public:
    static constexpr int64_t kWriteEveryMs = 60 * 1000;
    // What is read back at start: the five-minute ring's span.
    static constexpr int64_t kLoadSpanMs = 7 * 24 * 3600 * 1000LL;

    // Opens the file at `path` (its folder is made) and loads it into
    // `store`; null with the reason in `message` when it cannot be used.
    // `message` also tells a damaged file moved aside (non-null then).
    static std::unique_ptr<HistoryDisk> Open(const std::string &path, int keepDays,
                                             HistoryStore &store, int64_t nowMs,
                                             std::string &message);

    // On the polls' thread: submits a write when a minute has passed.
    void Tick(const HistoryStore &store, int64_t nowMs);
    // Submits everything up to now and waits until it is written.
    void WriteNow(const HistoryStore &store, int64_t nowMs);
    std::vector<std::string> TakeMessages() { return writer->TakeMessages(); }
    HistoryWriter &Writer() { return *writer; }

    // The buckets of every history changed since the last call.
    std::vector<StoredBucket> Collect(const HistoryStore &store);

private:
    explicit HistoryDisk(std::unique_ptr<HistoryWriter> writer) : writer(std::move(writer)) {}

    struct Written {
        int64_t minutesFromMs = 0, fivesFromMs = 0;
    };
    std::unique_ptr<HistoryWriter> writer;
    std::map<int, Written> written;
    int64_t nextWriteMs = 0;
};

#endif

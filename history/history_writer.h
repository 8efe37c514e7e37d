// Writes batches of buckets to the history file on a thread of its own, so
// that neither the window nor the polls wait for the disk. A batch that
// cannot be written (locked, disk full, read-only) is kept and tried again
// with the next one; each kind of fault is told once until a write succeeds
// again. The messages are picked up by the owner's thread (TakeMessages).
#ifndef ZEL_HISTORY_HISTORY_WRITER_H
#define ZEL_HISTORY_HISTORY_WRITER_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history_file.h"

class HistoryWriter {
public:
    // Buckets kept for a retry at most (a day of minutes of 8 controllers
    // and their five-minute buckets); older ones are dropped first.
    static constexpr size_t kMaxPending = 16 * 1440;

    // `file` is open; the writer's thread owns it from now on.
    HistoryWriter(std::unique_ptr<HistoryFile> file, int keepDays);
    // Writes what was submitted, then stops.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    void Submit(std::vector<StoredBucket> batch, int64_t nowMs);
    // Waits until every batch submitted has been tried.
    void Drain();
    // Faults to tell since the last call.
    std::vector<std::string> TakeMessages();
    // Batches written and buckets waiting for a retry.
    int Written();
    size_t Pending();

private:
    void Run();

    std::unique_ptr<HistoryFile> file;
    const int keepDays;
    std::mutex lock; // guards what follows
    std::condition_variable wake, idle;
    std::deque<std::vector<StoredBucket>> queue;
    int64_t latestMs = 0;
    bool busy = false;
    bool stopping = false;
    std::vector<std::string> messages;
    int written = 0;
    size_t pending = 0;
    std::thread thread; // last: starts when the rest is ready
};

#endif

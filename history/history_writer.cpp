// The writer's thread: one transaction per batch, retries, pruning.
#include "history_writer.h"

// Moves submitted buckets to the history file on one thread, so that callers only ever take a
// short lock. Submit queues a batch and wakes Run, which merges the whole queue behind what failed
// last time, writes it with the lock released, then takes the lock again to publish counts and
// messages. Failed buckets wait for the next submission; they do not wake the thread themselves.
// Drain and the destructor both rely on the queue being emptied before the thread rests or ends.
HistoryWriter::HistoryWriter(std::unique_ptr<HistoryFile> f, int days)
    : file(std::move(f)), keepDays(days), thread([this] { Run(); })
{
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void HistoryWriter::Submit(std::vector<StoredBucket> batch, int64_t nowMs)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(std::move(batch));
        latestMs = nowMs;
    }
    wake.notify_all();
}

void HistoryWriter::Drain()
{
    std::unique_lock<std::mutex> hold(lock);
    // An empty queue is not enough: Run empties it before it writes, so busy covers the batch in
    // its hands.
    idle.wait(hold, [this] { return queue.empty() && !busy; });
}

std::vector<std::string> HistoryWriter::TakeMessages()
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    out.swap(messages);
    return out;
}

int HistoryWriter::Written()
{
    std::lock_guard<std::mutex> hold(lock);
    return written;
}

size_t HistoryWriter::Pending()
{
    std::lock_guard<std::mutex> hold(lock);
    return pending;
}

void HistoryWriter::Run()
{
    std::vector<StoredBucket> retry;
    bool told[8] = {};
    int64_t prunedMs = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stopping || !queue.empty(); });
        if (queue.empty() && stopping)
            break;
        std::vector<StoredBucket> batch;
        // The failed buckets go in first, so the batch stays oldest first and trimming its front
        // drops the oldest.
        batch.swap(retry);
        while (!queue.empty()) {
            batch.insert(batch.end(), queue.front().begin(), queue.front().end());
            queue.pop_front();
        }
        const int64_t nowMs = latestMs;
        // Set before the lock is released, or Drain could return while the write is still to come.
        busy = true;
        hold.unlock();

        bool ok = file->Write(batch);
        // Once an hour: the old buckets go.
        if (ok && nowMs - prunedMs >= 3600 * 1000) {
            ok = file->Prune(nowMs, keepDays);
            if (ok)
                prunedMs = nowMs;
        }
        const HistoryFile::Fault fault = file->LastFault();
        std::string message = file->Message();
        if (ok) {
            batch.clear();
        } else if (batch.size() > kMaxPending) {
            // Keeps the newest kMaxPending (23040) buckets: of 23100, the first 60 go.
            batch.erase(batch.begin(), batch.end() - kMaxPending);
        }

        hold.lock();
        busy = false;
        if (ok) {
            ++written;
            // A success rearms every kind of fault, so the next one is told again.
            for (bool &t : told)
                t = false;
        } else if (!told[static_cast<int>(fault)]) {
            told[static_cast<int>(fault)] = true;
            messages.push_back(message + "; the history stays in memory and is written when "
                                         "the file can be written again");
        }
        retry.swap(batch);
        pending = retry.size();
        if (queue.empty())
            idle.notify_all();
    }
    // Stopping: whatever failed stays unwritten; it was told.
    busy = false;
    idle.notify_all();
}

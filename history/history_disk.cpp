// Loading the file into the histories and collecting what changed.
#include "history_disk.h"

#include <string.h>

#include <system_error>
#include <filesystem>

namespace {

// `fromMs` is the caller's mark: buckets from that start on are copied out, and the mark then
// moves to the newest one.
void Collect(int id, const HistoryBuckets &ring, const DeviceHistory &h, int64_t &fromMs,
             std::vector<StoredBucket> &out)
{
    if (ring.Newest() < 0)
        return;
    // Newest() counts in bucket widths: number 5 of a one-minute ring starts at 300000 ms.
    const int64_t newestMs = ring.Newest() * ring.WidthMs();
    ring.ForEach(fromMs, newestMs, h.SensorCount(), [&](const HistoryBucket &b) {
        if (b.Empty())
            return;
        StoredBucket s;
        s.controller = id;
        s.values = b;
        // Sensors without a reading are left out and the others move up: if only place 2 has
        // values, they go to index 0. The ROM code goes along, since the index no longer tells
        // which sensor it is.
        for (int place = 0; place < h.SensorCount(); ++place) {
            if (b.mean[place] == ZEL_TEMP_NONE)
                continue;
            const int i = s.sensors++;
            memcpy(s.roms[i], h.SensorRom(place), 8);
            s.values.min[i] = b.min[place];
            s.values.mean[i] = b.mean[place];
            s.values.max[i] = b.max[place];
        }
        // The copy of the whole bucket left values in the places behind the ones moved up; they
        // are cleared so that no sensor's reading stands twice.
        for (int i = s.sensors; i < HistoryBucket::kMaxSensors; ++i)
            s.values.min[i] = s.values.mean[i] = s.values.max[i] = ZEL_TEMP_NONE;
        s.counterMask = h.CounterMask();
        out.push_back(s);
    });
    // The newest is still filling: it goes again next time.
    fromMs = newestMs;
}

} // namespace

std::unique_ptr<HistoryDisk> HistoryDisk::Open(const std::string &path, int keepDays,
                                               HistoryStore &store, int64_t nowMs,
                                               std::string &message)
{
    message.clear();
    // A folder that cannot be made is not reported here; opening the file in it then fails and
    // gives the message.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);
    auto file = std::make_unique<HistoryFile>();
    if (!file->Open(path, nowMs)) {
        message = file->Message();
        return nullptr;
    }
    if (!file->MovedAside().empty())
        message = "history file " + path + " was damaged: moved aside to " + file->MovedAside() +
                  " and a new one begun";

    std::vector<int> ids;
    std::map<int, Written> loaded;
    bool ok = file->Controllers(ids);
    std::vector<StoredBucket> buckets;
    for (size_t i = 0; ok && i < ids.size(); ++i) {
        const int id = ids[i];
        DeviceHistory &h = store.Get(id);
        Written &w = loaded[id];
        // Read empties `buckets` first, so one vector serves all calls. Rows read before a failure
        // are still restored.
        ok = file->Read(id, DeviceHistory::kFiveMinutesMs, nowMs - kLoadSpanMs, nowMs, buckets);
        for (const StoredBucket &b : buckets) {
            h.Restore(b, nowMs);
            // Rows come in order of their start, so the mark ends on the newest one. Collect
            // begins with that bucket again, as it may have been only partly filled when it was
            // written.
            w.fivesFromMs = b.values.startMs;
        }
        ok = ok && file->Read(id, DeviceHistory::kMinuteMs,
                              nowMs - DeviceHistory::kMinuteSlots * DeviceHistory::kMinuteMs, nowMs,
                              buckets);
        for (const StoredBucket &b : buckets) {
            h.Restore(b, nowMs);
            w.minutesFromMs = b.values.startMs;
        }
    }
    if (!ok) {
        // What was read stays; what this run records is written on.
        message += (message.empty() ? "" : "; ") + file->Message();
    }
    // The constructor is private, so make_unique cannot call it.
    std::unique_ptr<HistoryDisk> disk(
        new HistoryDisk(std::make_unique<HistoryWriter>(std::move(file), keepDays)));
    // Without these marks the first write would send back everything just loaded.
    disk->written = std::move(loaded);
    disk->nextWriteMs = nowMs + kWriteEveryMs;
    return disk;
}

// The marks move when buckets are collected, not when they are written, so a caller must submit
// what it gets. A controller seen for the first time starts at 0 and gives all its rings hold.
std::vector<StoredBucket> HistoryDisk::Collect(const HistoryStore &store)
{
    std::vector<StoredBucket> out;
    store.ForEach([&](int id, const DeviceHistory &h) {
        Written &w = written[id];
        ::Collect(id, h.Minutes(), h, w.minutesFromMs, out);
        ::Collect(id, h.FiveMinutes(), h, w.fivesFromMs, out);
    });
    return out;
}

void HistoryDisk::Tick(const HistoryStore &store, int64_t nowMs)
{
    if (nowMs < nextWriteMs)
        return;
    // Counted from this call, not from the time it was due: due at 60000 but called at 75000, the
    // next write comes at 135000.
    nextWriteMs = nowMs + kWriteEveryMs;
    std::vector<StoredBucket> batch = Collect(store);
    if (!batch.empty())
        writer->Submit(std::move(batch), nowMs);
}

void HistoryDisk::WriteNow(const HistoryStore &store, int64_t nowMs)
{
    std::vector<StoredBucket> batch = Collect(store);
    if (!batch.empty())
        writer->Submit(std::move(batch), nowMs);
    // Needed even with an empty batch: one submitted earlier by Tick may still be waiting.
    writer->Drain();
    nextWriteMs = nowMs + kWriteEveryMs;
}

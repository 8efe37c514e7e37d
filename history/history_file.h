// The history on disk: one SQLite file (WAL mode) of minute and five-minute
// buckets of every controller, keyed by the controller's id, the bucket's
// width and its start. Several programs may write one file: a bucket is
// written as an upsert that merges with what another writer left (lines on
// or off at any poll and min/max joined, the mean and counters of the newer
// write), so there is never a second row of one bucket.
//
// Row layout (schema 1): `on_off` holds the lines on at any poll (bits 0-11)
// and off at any poll (12-23); `sensors` 14 bytes per sensor (ROM code, then
// min, mean and max in 1/16 degree C, 16 bits little-endian); `counters` a
// mask byte, then 16 bits per counter in the mask, lowest first.
#ifndef ZEL_HISTORY_HISTORY_FILE_H
#define ZEL_HISTORY_HISTORY_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "history_buckets.h"
#include "sqlite_db.h"

class HistoryFile {
public:
    static constexpr int kSchemaVersion = 1;
    // How long a write waits for another program's transaction to end.
    static constexpr int kBusyTimeoutMs = 1000;

    enum class Fault {
        NONE,
        CANNOT_OPEN, // missing folder rights, not a file, ...
        NEWER,       // written by a newer version: left alone
        FOREIGN,     // another program's database: left alone
        LOCKED,      // another program held it beyond the busy timeout
        FULL,        // the disk (or the file size limit) is full
        READ_ONLY,
        OTHER
    };

    // Opens or makes the file at `path` (its folder must exist). A corrupt
    // file (not a database, or `PRAGMA quick_check` fails) is moved aside to
    // `<path>.corrupt-<UTC time>` with its journal files and a new one made:
    // Open succeeds and MovedAside() names where it went. False with Fault()
    // and Message() otherwise.
    bool Open(const std::string &path, int64_t nowMs);
    // Opens an existing file to read only, without any check (the writer
    // checked it at start).
    bool OpenForReading(const std::string &path);
    void Close() { db.Close(); }
    bool IsOpen() const { return db.IsOpen(); }
    const std::string &Path() const { return path; }
    const std::string &MovedAside() const { return movedAside; }

    // Writes `buckets` in one transaction; false with Fault() and Message()
    // (nothing written).
    bool Write(const std::vector<StoredBucket> &buckets);
    // Removes minutes older than a day and five-minute buckets older than
    // `keepDays` before `nowMs`.
    bool Prune(int64_t nowMs, int keepDays);
    // The buckets of `controller` of width `widthMs` that start in
    // [fromMs, toMs], oldest first.
    bool Read(int controller, int64_t widthMs, int64_t fromMs, int64_t toMs,
              std::vector<StoredBucket> &out);
    // Every controller with a bucket.
    bool Controllers(std::vector<int> &out);

    Fault LastFault() const { return fault; }
    const std::string &Message() const { return message; }

    // The merge of a bucket written before (`stored`) and a new one of the
    // same controller and time: what a second writer adds to a row.
    static StoredBucket Merge(const StoredBucket &stored, const StoredBucket &added);

private:
    bool Fail(const std::string &what);
    bool OpenChecked(int64_t nowMs, bool &corrupt);
    bool MoveAside(int64_t nowMs);

    SqliteDb db;
    std::string path;
    std::string movedAside;
    Fault fault = Fault::NONE;
    std::string message;
};

#endif

// Opening, checking, writing and reading the history file.
#include "history_file.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <system_error>
#include <filesystem>

namespace {

// "ZELH": tells our files from other programs' databases.
constexpr int64_t kApplicationId = 0x5A454C48;

// The key allows one row per controller, width and start, which is why Write merges before it
// replaces. WITHOUT ROWID keeps the rows in key order, so Read's range of starts lies together. IF
// NOT EXISTS lets this run at every open.
const char *const kSchema = "CREATE TABLE IF NOT EXISTS bucket("
                            " controller INTEGER NOT NULL,"
                            " width INTEGER NOT NULL," // seconds: 60 or 300
                            " start INTEGER NOT NULL," // seconds since 1970, UTC
                            " on_off INTEGER NOT NULL,"
                            " sensors BLOB NOT NULL,"
                            " counters BLOB NOT NULL,"
                            " PRIMARY KEY (controller, width, start)) WITHOUT ROWID;";

// Low byte first whatever the machine's order, so the file can move between machines. Only the low
// 16 bits are kept, which holds an int16_t in full: -1 is stored as FF FF.
void Put16(std::vector<uint8_t> &out, int v)
{
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

// Gives 0 to 65535. For temperatures the caller's cast to int16_t brings the sign back: FF FF is
// 65535 here and -1 after the cast.
int Get16(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}

// Each sensor takes 14 bytes: its 8-byte ROM code, then minimum, mean and maximum. No count is
// stored; the length tells it, so 28 bytes are two sensors. FromRow depends on this layout.
std::vector<uint8_t> SensorBlob(const StoredBucket &b)
{
    std::vector<uint8_t> out;
    for (int s = 0; s < b.sensors; ++s) {
        out.insert(out.end(), b.roms[s], b.roms[s] + 8);
        Put16(out, b.values.min[s]);
        Put16(out, b.values.mean[s]);
        Put16(out, b.values.max[s]);
    }
    return out;
}

// The mask comes first, then two bytes for each counter whose bit is set, lowest bit first. Mask 2
// gives three bytes: the mask and counter 1. With no counters the blob is still one byte, a zero
// mask.
std::vector<uint8_t> CounterBlob(const StoredBucket &b)
{
    std::vector<uint8_t> out{b.counterMask};
    for (int k = 0; k < HistoryBucket::kCounters; ++k)
        if (b.counterMask & (1 << k))
            Put16(out, b.values.counters[k]);
    return out;
}

// Sensor places that a row does not fill must read as "no reading", not as 0, which would be a
// real temperature of 0 degrees.
void ClearValues(HistoryBucket &v)
{
    v.everOn = v.everOff = 0;
    for (int s = 0; s < HistoryBucket::kMaxSensors; ++s)
        v.min[s] = v.mean[s] = v.max[s] = ZEL_TEMP_NONE;
    for (uint16_t &c : v.counters)
        c = 0;
}

// A row back into a bucket; parts that do not fit the layout are left out.
StoredBucket FromRow(int controller, int64_t width, int64_t start, int64_t onOff,
                     const std::vector<uint8_t> &sensors, const std::vector<uint8_t> &counters)
{
    StoredBucket b;
    b.controller = controller;
    ClearValues(b.values);
    b.values.startMs = start * 1000;
    b.values.widthMs = width * 1000;
    b.values.everOn = static_cast<uint16_t>(onOff & 0x0FFF);
    b.values.everOff = static_cast<uint16_t>((onOff >> 12) & 0x0FFF);
    // A rest shorter than 14 bytes is ignored, and so are sensors beyond the places a bucket has.
    for (size_t at = 0; at + 14 <= sensors.size() && b.sensors < HistoryBucket::kMaxSensors;
         at += 14) {
        const int s = b.sensors++;
        memcpy(b.roms[s], &sensors[at], 8);
        b.values.min[s] = static_cast<int16_t>(Get16(&sensors[at + 8]));
        b.values.mean[s] = static_cast<int16_t>(Get16(&sensors[at + 10]));
        b.values.max[s] = static_cast<int16_t>(Get16(&sensors[at + 12]));
    }
    if (!counters.empty()) {
        size_t at = 1;
        // A counter's bit is set in the result only once its two bytes are found, so a blob cut
        // short gives fewer counters, not wrong ones. `at` moves on only for bits that are set, as
        // CounterBlob wrote them.
        for (int k = 0; k < HistoryBucket::kCounters && at + 2 <= counters.size(); ++k) {
            if (!(counters[0] & (1 << k)))
                continue;
            b.counterMask |= static_cast<uint8_t>(1 << k);
            b.values.counters[k] = static_cast<uint16_t>(Get16(&counters[at]));
            at += 2;
        }
    }
    return b;
}

// Used in a file name, so it has no colons: 0 gives "19700101T000000Z".
std::string UtcStamp(int64_t ms)
{
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Damage has no value of its own here and falls to OTHER; whether a file is moved aside is decided
// by IsCorruptCode instead.
HistoryFile::Fault FaultOf(int code)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return HistoryFile::Fault::LOCKED;
    case SQLITE_FULL:
        return HistoryFile::Fault::FULL;
    case SQLITE_READONLY:
        return HistoryFile::Fault::READ_ONLY;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return HistoryFile::Fault::CANNOT_OPEN;
    default:
        return HistoryFile::Fault::OTHER;
    }
}

// NOTADB counts as damage too: a file whose header SQLite does not recognize is moved aside like a
// broken one.
bool IsCorruptCode(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

} // namespace

// Reads the connection's last error, so it must run before Close or any further statement. It
// returns false so that callers can return its result directly.
bool HistoryFile::Fail(const std::string &what)
{
    fault = FaultOf(db.ErrorCode());
    message = "history file " + path + ": " + what + ": " + db.Error();
    if (fault == Fault::LOCKED)
        message += " (another program keeps it locked)";
    else if (fault == Fault::FULL)
        message += " (the disk is full)";
    return false;
}

bool HistoryFile::Open(const std::string &file, int64_t nowMs)
{
    path = file;
    movedAside.clear();
    fault = Fault::NONE;
    message.clear();
    bool corrupt = false;
    // At most two tries: the second runs only after a damaged file was moved away, and so begins a
    // new one at the same path. If that fails too, its result stands.
    if (OpenChecked(nowMs, corrupt))
        return true;
    if (!corrupt)
        return false;
    // Kept for the user to look into or recover: never deleted.
    if (!MoveAside(nowMs))
        return false;
    corrupt = false;
    return OpenChecked(nowMs, corrupt);
}

// Checks neither the file's owner nor its version, and makes no table.
bool HistoryFile::OpenForReading(const std::string &file)
{
    path = file;
    fault = Fault::NONE;
    if (!db.Open(path, false, true))
        return Fail("cannot open");
    if (!db.Exec("PRAGMA busy_timeout = 1000;")) {
        Fail("cannot set up");
        db.Close();
        return false;
    }
    return true;
}

// The order matters: application id and version are looked at before anything is written, so
// another program's file or a newer one stays unchanged. `corrupt` becomes true only for damage,
// because Open moves the file away on it; a locked or unreadable file must stay where it is.
bool HistoryFile::OpenChecked(int64_t nowMs, bool &corrupt)
{
    (void)nowMs;
    if (!db.Open(path, true, false))
        return Fail("cannot open");
    // The error code and text are taken before Close, which ends the connection they belong to.
    auto failed = [&](const char *what) {
        corrupt = IsCorruptCode(db.ErrorCode());
        Fail(what);
        db.Close();
        return false;
    };
    if (!db.Exec("PRAGMA busy_timeout = 1000;"))
        return failed("cannot set up");
    int64_t applicationId = 0, version = 0;
    if (!db.QueryInt("PRAGMA application_id;", applicationId) ||
        !db.QueryInt("PRAGMA user_version;", version))
        return failed("cannot read");
    // 0 is SQLite's default: a file just created has it and is accepted, then gets our id in the
    // set-up below.
    if (applicationId != 0 && applicationId != kApplicationId) {
        fault = Fault::FOREIGN;
        message = "history file " + path +
                  " is another program's database: left as it is; the history is kept in "
                  "memory only";
        db.Close();
        return false;
    }
    if (version > kSchemaVersion) {
        fault = Fault::NEWER;
        message = "history file " + path + " was written by a newer version (schema " +
                  std::to_string(version) + ", this one knows " + std::to_string(kSchemaVersion) +
                  "): left as it is; the history is kept in memory only";
        db.Close();
        return false;
    }
    std::string check;
    if (!db.QueryText("PRAGMA quick_check;", check))
        return failed("cannot check");
    // The query itself succeeds on a damaged file and returns the first problem as text. There is
    // no SQLite error to pass to Fail, so fault and message are set by hand.
    if (check != "ok") {
        corrupt = true;
        fault = Fault::OTHER;
        message = "history file " + path + " is damaged (" + check + ")";
        db.Close();
        return false;
    }
    std::string mode;
    // Only a failing query stops the opening; the mode in the answer is not compared, so a file
    // that stays in another journal mode is used as well.
    if (!db.QueryText("PRAGMA journal_mode = WAL;", mode))
        return failed("cannot switch to WAL");
    // `synchronous` stands before BEGIN because SQLite refuses to change it inside a transaction.
    // Table, id and version are committed together, so a stop halfway leaves a file without any of
    // them, which the next open accepts as new.
    const std::string setUp =
        "PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE;" + std::string(kSchema) +
        "PRAGMA application_id = " + std::to_string(kApplicationId) +
        "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
    if (!db.Exec(setUp.c_str())) {
        db.Exec("ROLLBACK;");
        return failed("cannot make its table");
    }
    return true;
}

// Runs after OpenChecked has closed the database. The new name stays in the same folder, so this
// is a plain rename without copying.
bool HistoryFile::MoveAside(int64_t nowMs)
{
    const std::string target = path + ".corrupt-" + UtcStamp(nowMs);
    std::error_code error;
    std::filesystem::rename(path, target, error);
    if (error) {
        fault = Fault::CANNOT_OPEN;
        message = "history file " + path + " is damaged and cannot be moved aside to " + target +
                  ": " + error.message() + "; the history is kept in memory only";
        return false;
    }
    // Its journal belongs to it; a stale one must not meet the new file.
    for (const char *suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + suffix, ignored))
            std::filesystem::rename(path + suffix, target + suffix, ignored);
    }
    // Set only after the rename has worked; HistoryDisk::Open tells the user by it.
    movedAside = target;
    return true;
}

// A bucket can be written more than once, and after a restart memory may hold only part of what
// the row has. So the result begins as `added`, whose means and counters win, and takes from
// `stored` what would be lost: lines seen on or off, wider extremes, missing sensors and counters.
StoredBucket HistoryFile::Merge(const StoredBucket &stored, const StoredBucket &added)
{
    StoredBucket out = added;
    out.values.everOn |= stored.values.everOn;
    out.values.everOff |= stored.values.everOff;
    for (int s = 0; s < stored.sensors; ++s) {
        int found = -1;
        // Compared by ROM code, as the same sensor may have another index in each of the two.
        for (int a = 0; a < out.sensors && found < 0; ++a)
            if (memcmp(out.roms[a], stored.roms[s], 8) == 0)
                found = a;
        if (found < 0) {
            // With all places taken, the stored sensor is dropped in favour of those in `added`.
            if (out.sensors == HistoryBucket::kMaxSensors)
                continue;
            found = out.sensors++;
            memcpy(out.roms[found], stored.roms[s], 8);
            out.values.min[found] = stored.values.min[s];
            out.values.mean[found] = stored.values.mean[s];
            out.values.max[found] = stored.values.max[s];
            continue;
        }
        const int16_t none = ZEL_TEMP_NONE;
        int16_t &lo = out.values.min[found], &mean = out.values.mean[found],
                &hi = out.values.max[found];
        // A side without a reading must not reach min and max below, where its marker would count
        // as a temperature.
        if (stored.values.mean[s] == none)
            continue;
        if (mean == none) {
            lo = stored.values.min[s], mean = stored.values.mean[s], hi = stored.values.max[s];
            continue;
        }
        // Stored 320 to 400 and added 330 to 410 give 320 to 410; the mean stays that of `added`.
        lo = std::min(lo, stored.values.min[s]);
        hi = std::max(hi, stored.values.max[s]);
    }
    // Counters are last values, not sums, so a stored one is used only where `added` has none.
    for (int k = 0; k < HistoryBucket::kCounters; ++k)
        if ((stored.counterMask & (1 << k)) && !(added.counterMask & (1 << k)))
            out.values.counters[k] = stored.values.counters[k];
    out.counterMask |= stored.counterMask;
    return out;
}

bool HistoryFile::Write(const std::vector<StoredBucket> &buckets)
{
    fault = Fault::NONE;
    if (!db.IsOpen()) {
        fault = Fault::CANNOT_OPEN;
        message = "history file " + path + " is not open";
        return false;
    }
    // Takes the write lock before the first SELECT; otherwise another program could change a row
    // between reading and replacing it. The batch is one transaction: all its buckets are stored
    // or none.
    if (!db.Exec("BEGIN IMMEDIATE;"))
        return Fail("cannot write");
    SqliteStatement select(db, "SELECT on_off, sensors, counters FROM bucket"
                               " WHERE controller = ?1 AND width = ?2 AND start = ?3;");
    SqliteStatement upsert(db, "INSERT OR REPLACE INTO bucket"
                               " (controller, width, start, on_off, sensors, counters)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    bool ok = select.Ok() && upsert.Ok();
    for (size_t i = 0; ok && i < buckets.size(); ++i) {
        const StoredBucket &b = buckets[i];
        const int64_t width = b.values.widthMs / 1000, start = b.values.startMs / 1000;
        select.Reset();
        select.Bind(1, b.controller);
        select.Bind(2, width);
        select.Bind(3, start);
        StoredBucket merged = b;
        if (select.Step())
            merged = Merge(
                FromRow(b.controller, width, start, select.Int(0), select.Blob(1), select.Blob(2)),
                b);
        // A failed Step looks like a missing row. Without this check the unmerged bucket would
        // replace what is stored.
        if (select.Failed()) {
            ok = false;
            break;
        }
        upsert.Reset();
        upsert.Bind(1, b.controller);
        upsert.Bind(2, width);
        upsert.Bind(3, start);
        // The everOn mask must stay within 12 bits, or it would run into the everOff bits above
        // it.
        upsert.Bind(4, merged.values.everOn | static_cast<int64_t>(merged.values.everOff) << 12);
        upsert.Bind(5, SensorBlob(merged));
        upsert.Bind(6, CounterBlob(merged));
        // An INSERT returns no row, so only Failed tells how it went.
        upsert.Step();
        ok = !upsert.Failed();
    }
    if (ok && db.Exec("COMMIT;"))
        return true;
    // Comes before ROLLBACK, which replaces SQLite's last error. A failed COMMIT ends here as
    // well.
    Fail("cannot write");
    const Fault kept = fault;
    const std::string text = message;
    db.Exec("ROLLBACK;");
    fault = kept;
    message = text;
    return false;
}

bool HistoryFile::Prune(int64_t nowMs, int keepDays)
{
    SqliteStatement remove(db, "DELETE FROM bucket WHERE width = ?1 AND start < ?2;");
    if (!remove.Ok())
        return Fail("cannot remove old buckets");
    const int64_t now = nowMs / 1000;
    remove.Bind(1, 60);
    remove.Bind(2, now - 24 * 3600);
    remove.Step();
    remove.Reset();
    remove.Bind(1, 300);
    // Widened before multiplying: in 32 bits the seconds would overflow from 24856 days on.
    remove.Bind(2, now - static_cast<int64_t>(keepDays) * 24 * 3600);
    remove.Step();
    return remove.Failed() ? Fail("cannot remove old buckets") : true;
}

bool HistoryFile::Read(int controller, int64_t widthMs, int64_t fromMs, int64_t toMs,
                       std::vector<StoredBucket> &out)
{
    out.clear();
    SqliteStatement read(db, "SELECT start, on_off, sensors, counters FROM bucket"
                             " WHERE controller = ?1 AND width = ?2 AND start BETWEEN ?3 AND ?4"
                             " ORDER BY start;");
    if (!read.Ok())
        return Fail("cannot read");
    const int64_t width = widthMs / 1000;
    read.Bind(1, controller);
    read.Bind(2, width);
    // Both ends are included, so the start is rounded up and the end down: from 1500 ms begins at
    // second 2, leaving out a bucket that starts at 1000 ms, and up to 1999 ms ends at second 1.
    read.Bind(3, (fromMs + 999) / 1000);
    read.Bind(4, toMs / 1000);
    // After a failure, `out` keeps the rows read until then.
    while (read.Step())
        out.push_back(
            FromRow(controller, width, read.Int(0), read.Int(1), read.Blob(2), read.Blob(3)));
    return read.Failed() ? Fail("cannot read") : true;
}

// Numbers come once each, in ascending order. On failure some may already be in `out`, but
// HistoryDisk::Open then loads none of them.
bool HistoryFile::Controllers(std::vector<int> &out)
{
    out.clear();
    SqliteStatement read(db, "SELECT DISTINCT controller FROM bucket ORDER BY controller;");
    while (read.Ok() && read.Step())
        out.push_back(static_cast<int>(read.Int(0)));
    return read.Failed() ? Fail("cannot read") : true;
}

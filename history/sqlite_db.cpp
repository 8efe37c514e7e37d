// The SQLite handles and their error texts.
#include "sqlite_db.h"

#include <sqlite3.h>

// Wraps an SQLite connection and its statements so that handles are released with their objects
// and failures end up in one place. Both classes report through SetError, which keeps the text and
// code in the connection, so a statement must not outlive its SqliteDb object. A caller checks Ok
// after preparing, binds, steps until false, then asks Failed whether that was the end or an
// error; the Query methods do this for a single value.
SqliteDb::~SqliteDb()
{
    Close();
}

void SqliteDb::SetError(int code)
{
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes SQLITE_BUSY, 5.
    errorCode = code & 0xff;
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

bool SqliteDb::Open(const std::string &path, bool create, bool readOnly)
{
    Close();
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !readOnly)
        flags |= SQLITE_OPEN_CREATE;
    // One connection per thread that owns it: no mutexes in the library.
    flags |= SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. The message is read from it
        // first, then it is closed.
        SetError(rc);
        Close();
        return false;
    }
    sqlite3_extended_result_codes(db, 0);
    return true;
}

void SqliteDb::Close()
{
    // With statements still open, sqlite3_close_v2 puts off the real close until the last one is
    // finalized.
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

bool SqliteDb::Exec(const char *sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        SetError(rc);
        return false;
    }
    return true;
}

bool SqliteDb::QueryText(const char *sql, std::string &out)
{
    SqliteStatement s(*this, sql);
    if (!s.Ok())
        return false;
    out.clear();
    if (s.Step())
        out = s.Text(0);
    // No row is a success that leaves `out` empty; only a failed step returns false.
    return !s.Failed();
}

bool SqliteDb::QueryInt(const char *sql, int64_t &out)
{
    SqliteStatement s(*this, sql);
    if (!s.Ok())
        return false;
    out = 0;
    if (s.Step())
        out = s.Int(0);
    return !s.Failed();
}

SqliteStatement::SqliteStatement(SqliteDb &owner, const char *sql) : db(owner)
{
    const int rc = sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        db.SetError(rc);
        stmt = nullptr;
        failed = true;
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt);
}

void SqliteStatement::Bind(int i, int64_t v)
{
    sqlite3_bind_int64(stmt, i, v);
}

void SqliteStatement::Bind(int i, const std::vector<uint8_t> &blob)
{
    // A null pointer would bind NULL: an empty blob is still a blob.
    static const uint8_t none = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's vector may change or go before
    // the step.
    sqlite3_bind_blob(stmt, i, blob.empty() ? &none : blob.data(), static_cast<int>(blob.size()),
                      SQLITE_TRANSIENT);
}

bool SqliteStatement::Step()
{
    if (!stmt)
        return false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        db.SetError(rc);
        failed = true;
    }
    return false;
}

void SqliteStatement::Reset()
{
    // sqlite3_reset keeps the bound values, so they are cleared separately; parameters not bound
    // again are then NULL.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    failed = false;
}

int64_t SqliteStatement::Int(int column)
{
    return sqlite3_column_int64(stmt, column);
}

std::string SqliteStatement::Text(int column)
{
    const unsigned char *p = sqlite3_column_text(stmt, column);
    // A NULL column becomes an empty string, and text ends at its first zero byte.
    return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
}

std::vector<uint8_t> SqliteStatement::Blob(int column)
{
    const auto *p = static_cast<const uint8_t *>(sqlite3_column_blob(stmt, column));
    const int n = sqlite3_column_bytes(stmt, column);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
    // empty.
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

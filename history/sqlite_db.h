// A thin owner of an SQLite connection and its prepared statements: the
// handles close with their objects, and every failure leaves the library's
// own text (with the result code) for the caller to show. Only the history
// file uses it.
#ifndef ZEL_HISTORY_SQLITE_DB_H
#define ZEL_HISTORY_SQLITE_DB_H

#include <stdint.h>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement;

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Opens (and with `create` makes) the file; false with Error() set.
    bool Open(const std::string &path, bool create, bool readOnly);
    void Close();
    bool IsOpen() const { return db != nullptr; }
    // Runs statements without results; false with Error() set.
    bool Exec(const char *sql);
    // The first column of the first row of `sql` as text ("" for none);
    // false with Error() set.
    bool QueryText(const char *sql, std::string &out);
    bool QueryInt(const char *sql, int64_t &out);

    // The last failure: the library's message and its primary result code
    // (SQLITE_BUSY, SQLITE_FULL, ...).
    const std::string &Error() const { return error; }
    int ErrorCode() const { return errorCode; }
    void SetError(int code);
    sqlite3 *Handle() { return db; }

private:
    sqlite3 *db = nullptr;
    std::string error;
    int errorCode = 0;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb &db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool Ok() const { return stmt != nullptr; }
    // Parameters count from 1, as in SQL.
    void Bind(int i, int64_t v);
    void Bind(int i, const std::vector<uint8_t> &blob);
    // True with a row; false at the end or on a failure (Failed()).
    bool Step();
    bool Failed() const { return failed; }
    void Reset();
    int64_t Int(int column);
    std::string Text(int column);
    std::vector<uint8_t> Blob(int column);

private:
    SqliteDb &db;
    sqlite3_stmt *stmt = nullptr;
    bool failed = false;
};

#endif

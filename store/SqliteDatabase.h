#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace trv4 {

// A connection to an SQLite database file, with prepared statements bound by value. Errors
// throw StoreError naming the file and SQLite's reason. One thread at a time.
class SqliteDatabase {
public:
    // Opens (creating when missing) the file; waits up to busyTimeoutMs for another writer.
    SqliteDatabase(const std::string& path, int busyTimeoutMs);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs statements that return nothing wanted.
    void Execute(const std::string& sql);
    // The first column of the statement's first row. SQLite refuses some statements at once,
    // without the busy wait, while another connection holds the lock they need (switching the
    // journal mode, which could deadlock waiting): those are tried again, a few milliseconds
    // apart, up to the busy timeout.
    std::string TextWaitingForLock(const std::string& sql);
    long long LastInsertId() const;
    int Changes() const;
    [[noreturn]] void Fail(const std::string& what) const;
    sqlite3* Handle() const { return db_; }
    const std::string& Path() const { return path_; }

private:
    sqlite3* db_ = nullptr;
    std::string path_;
    int busyTimeoutMs_;
};

// A prepared statement; parameters bound from 1.
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase& db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& Bind(int index, long long value);
    SqliteStatement& Bind(int index, const std::string& text);
    SqliteStatement& Bind(int index, std::optional<double> value);  // nothing: NULL
    SqliteStatement& BindNull(int index);
    // Steps once: true while a row is there.
    bool Step();
    // Steps to the end, for statements without rows.
    void Run();
    // Back to the start with the bindings cleared, for the next use.
    void Reset();

    long long Integer(int column) const;
    std::string Text(int column) const;  // NULL reads as empty
    bool IsNull(int column) const;

private:
    SqliteDatabase& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// A transaction that rolls back unless committed.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);  // BEGIN IMMEDIATE: the write lock now
    ~SqliteTransaction();
    void Commit();

private:
    SqliteDatabase& db_;
    bool open_ = true;
};

}  // namespace trv4

/*
 * Wraps an SQLite connection, its prepared statements and its transactions in objects that release
 * them when they go out of scope. Failures of opening, preparing, binding and stepping become
 * StoreError, with SQLite's message taken before another call can change it. Statements and
 * transactions hold a reference to the connection object, so it has to outlive them. A statement
 * goes through binding, stepping and Reset before it is bound again.
 */
#include "store/SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "store/ReadingStore.h"

namespace trv4 {

SqliteDatabase::SqliteDatabase(const std::string& path, int busyTimeoutMs)
    : path_(path), busyTimeoutMs_(busyTimeoutMs) {
    // NOMUTEX leaves out SQLite's lock on the connection, which is why only one thread at a time
    // may use it. EXRESCODE makes calls return extended codes, so a comparison with a basic code
    // needs the low byte only.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. Its message is copied before
        // the close, and the close is done here because the destructor does not run for a
        // constructor that throws.
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("Cannot open the store " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase() {
    // The v2 form puts off the real close while a statement is still unfinalized, where
    // sqlite3_close would refuse and leave the connection open.
    sqlite3_close_v2(db_);
}

void SqliteDatabase::Execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite's allocator: it is copied first, then freed, as the throw
        // would leave no later chance.
        const std::string reason = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw StoreError("Store " + path_ + ": " + reason);
    }
}

std::string SqliteDatabase::TextWaitingForLock(const std::string& sql) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs_);
    // Each try prepares the statement anew, since preparing can meet the lock as well as stepping.
    // The pauses grow from 5 ms by 1 ms a try and stay at 50 ms from attempt 45 on. A statement
    // that ends without a row gives an empty text.
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* statement = nullptr;
        int status = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        if (status == SQLITE_OK) status = sqlite3_step(statement);
        std::string text;
        if (status == SQLITE_ROW) {
            const auto* first = sqlite3_column_text(statement, 0);
            if (first != nullptr) text = reinterpret_cast<const char*>(first);
        }
        sqlite3_finalize(statement);
        if (status == SQLITE_ROW || status == SQLITE_DONE) return text;
        // The low byte is the basic code: SQLITE_BUSY_SNAPSHOT, 517, is 2 * 256 + 5 and so counts
        // as SQLITE_BUSY, 5. Other errors throw at once, and so does a busy one after the
        // deadline.
        if ((status & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            Fail(sql);
        // A little longer each time, so that programs waiting together do not meet again.
        sqlite3_sleep(std::min(5 + attempt, 50));
    }
}

// Meaningful right after an insert into a table with a rowid; inserts into WITHOUT ROWID tables do
// not change it.
long long SqliteDatabase::LastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::Changes() const {
    return sqlite3_changes(db_);
}

// Must be called straight after the failing call, as SQLite keeps the message of the latest call
// on the connection only.
void SqliteDatabase::Fail(const std::string& what) const {
    throw StoreError("Store " + path_ + " (" + what + "): " + sqlite3_errmsg(db_));
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, const std::string& sql) : db_(db) {
    // Compiles the first statement of the text only; several in one text need Execute. A failed
    // prepare leaves the handle null, so nothing is lost when the constructor throws.
    if (sqlite3_prepare_v2(db.Handle(), sql.c_str(), static_cast<int>(sql.size()), &statement_,
                           nullptr) != SQLITE_OK)
        db.Fail("prepare");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::Bind(int index, long long value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_.Fail("bind");
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary string may be
    // bound. The length is passed, so a zero byte does not cut the text short.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        db_.Fail("bind");
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::optional<double> value) {
    const int status = value ? sqlite3_bind_double(statement_, index, *value)
                             : sqlite3_bind_null(statement_, index);
    if (status != SQLITE_OK) db_.Fail("bind");
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) db_.Fail("bind");
    return *this;
}

bool SqliteStatement::Step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    // Fail never returns, so no value is needed after it.
    db_.Fail("step");
}

void SqliteStatement::Run() {
    while (Step()) {
    }
    Reset();
}

// sqlite3_reset keeps the bindings, so they are cleared separately; unbound parameters are NULL on
// the next run. Its result is not looked at because it repeats the error of the last step, which
// Step has already thrown.
void SqliteStatement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// NULL reads as 0; where that matters, ask IsNull first.
long long SqliteStatement::Integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::Text(int column) const {
    // The text is fetched before its byte count, since fetching may convert the value and change
    // the count. The result is copied because SQLite's pointer ends with the next step or reset.
    const auto* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

// To be asked before Text or Integer on the same column: after a conversion SQLite no longer
// defines the type it reports.
bool SqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) {
    // Taking the write lock here puts the wait for another writer at the start. A plain BEGIN
    // would ask for it at the first write, where a transaction that has already read can be
    // refused without waiting.
    db_.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (!open_) return;
    char* message = nullptr;
    // Calls SQLite directly because Execute throws, and an exception leaving a destructor would
    // end the program. A failure is passed over, such as when SQLite has already rolled back by
    // itself.
    sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, &message);
    sqlite3_free(message);
}

void SqliteTransaction::Commit() {
    db_.Execute("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, the transaction still counts as open and
    // the destructor rolls it back.
    open_ = false;
}

}  // namespace trv4

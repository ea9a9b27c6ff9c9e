/*
 * Opens an SQLite file, runs fixed SQL on it and turns failures into Status or Result values
 * carrying SQLite's message. A connection prepares statements; the caller binds parameters, steps,
 * reads the columns of the current row, then resets before binding anew. Statements keep the raw
 * connection handle for their error texts, so they belong inside the connection's lifetime. A
 * transaction object drives the same connection through exec() and rolls back in its destructor
 * unless the commit succeeded.
 */
#include "base/Sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace pelorin::base {

namespace {

constexpr int kBusyTimeoutMs = 5000;

} // namespace

SqliteDatabase::~SqliteDatabase() {
    close();
}

Status SqliteDatabase::open(const std::string& path, Open how) {
    // Lets one object be opened again: the earlier handle would leak once db_ is overwritten.
    close();
    path_ = path;
    // Serialised (the default build): the run records from its unpacking thread
    // what the window opened at start-up.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (how == Open::CreateIfMissing)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = ::sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is read from it
        // first, then the handle is closed, so isOpen() is false after a failure.
        Status failed = fail("cannot open");
        close();
        return failed;
    }
    ::sqlite3_extended_result_codes(db_, 1);
    ::sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return {};
}

void SqliteDatabase::close() {
    if (db_ == nullptr)
        return;
    // Every statement is finalised by its owner first; close_v2 copes with
    // one that is not, instead of leaving the file open.
    ::sqlite3_close_v2(db_);
    db_ = nullptr;
}

Status SqliteDatabase::fail(const std::string& what) const {
    // A null handle after a failed open means SQLite could not allocate one, so there is no
    // connection to ask for a message.
    const char* why = db_ != nullptr ? ::sqlite3_errmsg(db_) : "out of memory";
    return Status::Fail(ErrorCode::Disk, what + " " + path_ + ": " + why);
}

Status SqliteDatabase::exec(Sql sql) {
    if (db_ == nullptr)
        return Status::Fail(ErrorCode::Disk, "not open: " + path_);
    // Runs the statements in order and stops at the first error; outside a transaction, those
    // already done stay in effect.
    if (::sqlite3_exec(db_, sql.text(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot change");
    return {};
}

Result<SqliteStatement> SqliteDatabase::prepare(Sql sql) {
    if (db_ == nullptr)
        return Result<SqliteStatement>::Fail(ErrorCode::Disk, "not open: " + path_);
    // Only the first statement of the text is compiled; with "A; B", B would be ignored without an
    // error.
    sqlite3_stmt* statement = nullptr;
    if (::sqlite3_prepare_v2(db_, sql.text(), -1, &statement, nullptr) != SQLITE_OK)
        return fail("cannot read");
    return SqliteStatement(statement, db_);
}

std::int64_t SqliteDatabase::lastInsertRowid() const {
    return db_ != nullptr ? ::sqlite3_last_insert_rowid(db_) : 0;
}

SqliteStatement::SqliteStatement(sqlite3_stmt* statement, sqlite3* db)
    : statement_(statement), db_(db) {}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_),
      bindError_(other.bindError_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        ::sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = other.db_;
        bindError_ = other.bindError_;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    ::sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    const int rc = ::sqlite3_bind_int64(statement_, index, value);
    // Keeps the first error through a chain of binds: if index 9 is out of range and a later bind
    // succeeds, step() still reports the range error.
    if (rc != SQLITE_OK && bindError_ == 0)
        bindError_ = rc;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's may go.
    const int rc = ::sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bindError_ == 0)
        bindError_ = rc;
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    const int rc = ::sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK && bindError_ == 0)
        bindError_ = rc;
    return *this;
}

Result<bool> SqliteStatement::step() {
    // Stops before SQLite runs the statement, since a parameter that failed to bind could
    // otherwise go in as NULL.
    if (bindError_ != 0)
        return Result<bool>::Fail(ErrorCode::Other,
                                  std::string("cannot bind: ") + ::sqlite3_errstr(bindError_));
    const int rc = ::sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Result<bool>::Fail(ErrorCode::Disk, ::sqlite3_errmsg(db_));
}

Status SqliteStatement::run() {
    Result<bool> stepped = step();
    // The outcome, message included, is already held in stepped, so resetting cannot lose it. The
    // parameters are cleared too and must be bound again before the next run.
    reset();
    return stepped.status();
}

void SqliteStatement::reset() {
    ::sqlite3_reset(statement_);
    ::sqlite3_clear_bindings(statement_);
    bindError_ = 0;
}

std::int64_t SqliteStatement::integer(int column) const {
    // NULL reads as 0 here; isNull() tells the two apart.
    return ::sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its size. Using the count keeps embedded NUL characters.
    const unsigned char* bytes = ::sqlite3_column_text(statement_, column);
    if (bytes == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(::sqlite3_column_bytes(statement_, column)));
}

bool SqliteStatement::isNull(int column) const {
    return ::sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteTransaction::~SqliteTransaction() {
    if (open_)
        (void)db_.exec("ROLLBACK");
}

Status SqliteTransaction::begin() {
    Status begun = db_.exec("BEGIN IMMEDIATE");
    // Stays false when BEGIN fails, for instance inside a transaction already running, so the
    // destructor does not roll back work begun elsewhere.
    open_ = begun.ok();
    return begun;
}

Status SqliteTransaction::commit() {
    Status committed = db_.exec("COMMIT");
    // After a failed COMMIT, such as on a busy database, open_ stays true: the caller may try
    // again, or the destructor rolls back.
    if (committed.ok())
        open_ = false;
    return committed;
}

} // namespace pelorin::base

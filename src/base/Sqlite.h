#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pelorin::base {

// SQL text of our own. Only a string literal converts to it, so outside text
// can never become a statement: it reaches SQLite as a bound parameter.
class Sql final {
  public:
    template <std::size_t N>
    consteval Sql(const char (&text)[N]) : text_(text) {} // NOLINT: implicit on purpose
    [[nodiscard]] const char* text() const { return text_; }

  private:
    const char* text_;
};

class SqliteStatement;

// One connection to an SQLite database: the only file that knows sqlite3.h
// is Sqlite.cpp. Errors are values with SQLite's own message.
class SqliteDatabase final {
  public:
    enum class Open {
        CreateIfMissing,
        ExistingOnly, // a missing file is an error, and none is made
    };

    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Waits up to a few seconds for a lock held by another connection.
    [[nodiscard]] Status open(const std::string& path, Open how);
    void close();
    [[nodiscard]] bool isOpen() const { return db_ != nullptr; }

    // Runs statements without parameters (schema, pragmas, transactions).
    [[nodiscard]] Status exec(Sql sql);
    [[nodiscard]] Result<SqliteStatement> prepare(Sql sql);
    [[nodiscard]] std::int64_t lastInsertRowid() const;

  private:
    [[nodiscard]] Status fail(const std::string& what) const;

    sqlite3* db_ = nullptr;
    std::string path_;
};

// A prepared statement with bound parameters (numbered from 1), stepped row
// by row; columns are numbered from 0.
class SqliteStatement final {
  public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindNull(int index);
    // True with a row to read, false when done.
    [[nodiscard]] Result<bool> step();
    // Steps a statement that returns no rows.
    [[nodiscard]] Status run();
    // Ready for new parameters.
    void reset();

    [[nodiscard]] std::int64_t integer(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] bool isNull(int column) const;

  private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3_stmt* statement, sqlite3* db);

    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
    // The first failed bind, reported by the next step.
    int bindError_ = 0;
};

// A write transaction that rolls back unless committed: an error on the way,
// or an exception, leaves the database as it was before begin().
class SqliteTransaction final {
  public:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(db) {}
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // IMMEDIATE: the write lock is taken now, not halfway through.
    [[nodiscard]] Status begin();
    [[nodiscard]] Status commit();

  private:
    SqliteDatabase& db_;
    bool open_ = false;
};

} // namespace pelorin::base

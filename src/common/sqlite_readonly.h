#pragma once
// Read-only access to other programs' SQLite files. A connection never takes a write
// lock, uses no library mutexes (one thread per connection), reports extended result
// codes and waits for a writer's lock only as long as the caller's busy timeout.
//
// Column reads are strict: a value is handed out only when its storage class is the one
// asked for (a number stored where text was expected is not converted, NULL is never
// text), so each reader decides itself whether a row of the wrong shape is skipped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace palimar::common {

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&&) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) noexcept;
  ~SqliteStatement();

  // Binds text to the 1-based parameter; false when the library refuses.
  bool bind_text(int index, std::string_view text);
  // Advances to the next row: true for a row, false at the end; an error (a lock held
  // beyond the busy timeout, a damaged file) ends reading with its text.
  Result<bool> step();

  // The column's value when it is stored with that class, none otherwise.
  std::optional<std::string> text(int column) const;
  std::optional<int64_t> integer(int column) const;
  bool is_null(int column) const;

 private:
  friend class SqliteReadonly;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteReadonly {
 public:
  // Opens an existing database file read-only; a missing file is an error, never created.
  // A failure to set the busy timeout is ignored.
  static Result<SqliteReadonly> open(const std::filesystem::path& path,
                                     std::chrono::milliseconds busy_timeout);

  SqliteReadonly(SqliteReadonly&&) noexcept;
  SqliteReadonly& operator=(SqliteReadonly&&) noexcept;
  ~SqliteReadonly();

  // The statement, or the library's error text (missing table or column, not a database,
  // locked schema beyond the busy timeout).
  Result<SqliteStatement> prepare(std::string_view sql);

 private:
  explicit SqliteReadonly(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The rows of a two-column query (key text, count integer) as a map; rows of another shape
// are skipped, and a query that cannot run or stops early gives what was read so far.
std::map<std::string, int64_t> count_by_key(SqliteReadonly& db, std::string_view sql);

}  // namespace palimar::common

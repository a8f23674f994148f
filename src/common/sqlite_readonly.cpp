#include "common/sqlite_readonly.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace palimar::common {

SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

bool SqliteStatement::bind_text(int index, std::string_view text) {
  return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

Result<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  return make_error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

std::optional<std::string> SqliteStatement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  if (p == nullptr) return std::string();
  return std::string(p, static_cast<size_t>(n));
}

std::optional<int64_t> SqliteStatement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<SqliteReadonly> SqliteReadonly::open(const std::filesystem::path& path,
                                            std::chrono::milliseconds busy_timeout) {
  // Every database read here belongs to another program; opening anything but a regular
  // file (a FIFO named like a database) would hold the reader for ever.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return make_error("不是普通文件");
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return make_error(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return SqliteReadonly(db);
}

SqliteReadonly::SqliteReadonly(SqliteReadonly&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

SqliteReadonly& SqliteReadonly::operator=(SqliteReadonly&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

SqliteReadonly::~SqliteReadonly() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<SqliteStatement> SqliteReadonly::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return make_error(sqlite3_errmsg(db_));
  }
  return SqliteStatement(stmt);
}

std::map<std::string, int64_t> count_by_key(SqliteReadonly& db, std::string_view sql) {
  std::map<std::string, int64_t> out;
  auto stmt = db.prepare(sql);
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->text(0);
    auto n = stmt->integer(1);
    if (id && n) out[*id] = *n;
  }
  return out;
}

}  // namespace palimar::common

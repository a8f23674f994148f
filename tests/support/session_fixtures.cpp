#include "support/session_fixtures.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <stdexcept>

namespace palimar::testing {
namespace fs = std::filesystem;

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

void set_mtime(const fs::path& p, int64_t unix_seconds) {
  struct utimbuf t {};
  t.actime = static_cast<time_t>(unix_seconds);
  t.modtime = static_cast<time_t>(unix_seconds);
  if (::utime(p.c_str(), &t) != 0) throw std::runtime_error("utime failed for " + p.string());
}

void make_sqlite(const fs::path& db, const std::vector<std::string>& statements) {
  if (db.has_parent_path()) fs::create_directories(db.parent_path());
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) throw std::runtime_error("sqlite open failed");
  std::vector<std::string> all{"BEGIN"};
  all.insert(all.end(), statements.begin(), statements.end());
  all.push_back("COMMIT");
  for (const auto& sql : all) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      sqlite3_close(h);
      throw std::runtime_error("sqlite exec failed: " + msg + " in " + sql);
    }
  }
  sqlite3_close(h);
}

std::string describe(const agents::AgentSession& s) {
  return "{" + s.id + " | " + s.agent_id + " | " + s.agent + " | " + s.title + " | " + s.project +
         " | " + s.cwd + " | " + s.updated_at + " | " + std::to_string(s.message_count) + " | " +
         s.source + " | " + std::to_string(s.tokens) + "}";
}

}  // namespace palimar::testing

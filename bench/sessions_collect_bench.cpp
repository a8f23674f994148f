// collect_agent_sessions over a generated home: 300 Claude Code logs of 1 MiB, 200 Codex
// rollouts, and OpenCode and Copilot databases of 100 sessions each. "Cold" reads every
// store (the Claude token cache then holds the totals, as after a first scan); "Cached"
// answers from the 30-second list.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents/sessions_list.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// sqlite3_open creates a missing database file but not its folder, so the folder is made first.
// The SQL may hold many statements: sqlite3_exec runs them in order and stops at the first that
// fails.
void sqlite_exec(const fs::path& db, const std::string& sql) {
  fs::create_directories(db.parent_path());
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

// Builds the home on the first call and returns the same path after that. HOME is changed in here,
// so each benchmark calls this before it asks for sessions.
const fs::path& generated_home() {
  static const fs::path home = [] {
    std::string templ = (fs::temp_directory_path() / "palimar-bench-XXXXXX").string();
    fs::path root = ::mkdtemp(templ.data());
    ::setenv("HOME", root.c_str(), 1);
    // Being static, this outlives the lambda's call, and its destructor deletes the whole home at
    // normal exit.
    static const struct Cleanup {
      fs::path dir;
      ~Cleanup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } cleanup{root};
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const fs::path work = root / "work";
    fs::create_directories(work);
    const std::string filler =
        R"({"type":"assistant","message":{"id":"ID","content":"x","usage":{"input_tokens":3,"output_tokens":4}}})";
    for (int i = 0; i < 300; ++i) {
      std::string data = R"({"type":"user","cwd":")" + work.string() +
                         R"(","message":{"content":"Session )" + std::to_string(i) + "\"}}\n";
      // Lines are added until the log reaches 1,048,576 bytes, so it ends less than one line above
      // that.
      for (int n = 0; data.size() < (1u << 20); ++n) {
        std::string line = filler;
        // The first capital "ID" is the id's value, since the key is lower case. Lines get m0, m1,
        // m2 and so on, so no two in one log share a message id.
        line.replace(line.find("ID"), 2, "m" + std::to_string(n));
        data += line + "\n";
      }
      write_file(root / ".claude" / "projects" / "p" / ("s" + std::to_string(i) + ".jsonl"), data);
    }
    std::string index;
    for (int i = 0; i < 200; ++i) {
      const std::string id = "r" + std::to_string(i);
      // The session's id and folder come first and the token total last, with a line of 2,000
      // spaces between them, so the total isn't near the start of the file.
      write_file(root / ".codex" / "sessions" / ("rollout-" + id + ".jsonl"),
                 R"({"type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" +
                     work.string() + "\"}}\n" + std::string(2000, ' ') + "\n" +
                     R"({"type":"token_usage_record","payload":{"usage":{"total_tokens":100}}})" +
                     "\n");
      index += R"({"id":")" + id +
               R"(","thread_name":"t","updated_at":"2025-05-01T10:00:00Z"})"
               "\n";
    }
    write_file(root / ".codex" / "session_index.jsonl", index);
    // BEGIN here and the COMMIT added at the end put all inserts in one transaction. Each database
    // gets 100 + 100 * 10 = 1,100 of them, and without it SQLite would commit each one separately.
    std::string oc =
        "BEGIN; CREATE TABLE session(id, parent_id, directory, title, time_created, time_updated);"
        "CREATE TABLE message(id, session_id);";
    std::string cp =
        "BEGIN; CREATE TABLE sessions(id, cwd, summary, updated_at); CREATE TABLE "
        "turns(session_id, "
        "turn_index);";
    for (int i = 0; i < 100; ++i) {
      // The id carries its own SQL quotes, as in 'o7', so it can be pasted into the statements for
      // both databases.
      const std::string id = "'o" + std::to_string(i) + "'";
      oc += "INSERT INTO session VALUES (" + id + ", NULL, '" + work.string() + "', 't', 0, " +
            std::to_string(i) + ");";
      cp += "INSERT INTO sessions VALUES (" + id + ", '" + work.string() +
            "', 's', '2025-05-01T10:00:00Z');";
      for (int m = 0; m < 10; ++m) {
        oc += "INSERT INTO message VALUES ('m', " + id + ");";
        cp += "INSERT INTO turns VALUES (" + id + ", " + std::to_string(m) + ");";
      }
    }
    sqlite_exec(root / ".local" / "share" / "opencode" / "opencode.db", oc + "COMMIT;");
    sqlite_exec(root / ".copilot" / "session-store.db", cp + "COMMIT;");
    return root;
  }();
  return home;
}

// The first two calls are untimed: one builds the home, the other fills the token cache. The home
// holds 300 + 200 + 100 + 100 = 700 sessions, a figure to compare the counter with.
void BM_CollectCold(benchmark::State& state) {
  generated_home();
  palimar::agents::list_agent_sessions();
  size_t n = 0;
  for (auto _ : state) n = palimar::agents::list_agent_sessions().size();
  state.counters["sessions"] = static_cast<double>(n);
}
BENCHMARK(BM_CollectCold)->Unit(benchmark::kMillisecond);

// The timed call is collect_agent_sessions, not the list_agent_sessions that the other two
// benchmarks time.
void BM_CollectCached(benchmark::State& state) {
  generated_home();
  palimar::agents::list_agent_sessions();
  for (auto _ : state) benchmark::DoNotOptimize(palimar::agents::collect_agent_sessions());
}
BENCHMARK(BM_CollectCached)->Unit(benchmark::kMicrosecond);

// A first scan after the program starts: no token totals cached yet.
void BM_CollectFirstScan(benchmark::State& state) {
  for (auto _ : state) {
    // The first pass may also build the home, about 300 MiB of logs, so the clock is stopped until
    // the files are ready.
    state.PauseTiming();
    // Touching every log invalidates its cached total, as new content would.
    const fs::path dir = generated_home() / ".claude" / "projects" / "p";
    int k = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      struct utimbuf t {
        1600000000 + k, 1600000000 + k++
      };
      ::utime(e.path().c_str(), &t);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(palimar::agents::list_agent_sessions());
  }
}
BENCHMARK(BM_CollectFirstScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

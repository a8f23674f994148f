// Two ways to rewrite the ledger while agents append to it without our lock, under the same
// load: three agent processes (a line in two pieces 1 ms apart with open/append/close, a line
// in one piece, one O_APPEND handle held for the whole run), three threads of our appends and
// one thread of edits and deletes, for PALIMAR_LEDGER_BENCH_SECONDS (20 by default).
//
//   replace   the program's rewrite: a new file renamed into place; files it replaced are
//             watched for late lines until no process has them open for writing
//   in_place  the same file rewritten under our lock: a journal of the new text and the
//             tail, the new text written over the start, the tail moved up behind it, and
//             the file cut to its new length
//
// Counters: lines lost or doubled per agent, of our appends, unreadable lines, rewrites done
// and their mean time. Each run gets its own home under the temp folder, removed after.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;
using namespace palimar::store;
using Clock = std::chrono::steady_clock;

double bench_seconds() {
  const char* s = std::getenv("PALIMAR_LEDGER_BENCH_SECONDS");
  return s && *s ? std::atof(s) : 20.0;
}

std::string agent_line(const char* tag, long i) {
  char line[256];
  const int n = std::snprintf(
      line, sizeof line,
      "{\"id\":\"%s-%ld\",\"agent\":\"other\",\"kind\":\"agent_record\",\"summary\":\"%s\"}\n", tag,
      i, std::string(60, 'p').c_str());
  return std::string(line, static_cast<size_t>(n));
}

bool put(int fd, std::string_view b) {
  return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
}

// An agent process: writes until its pipe closes, then reports how many lines it wrote.
[[noreturn]] void agent(int style, const char* tag, const std::string& ledger,
                        const std::string& lock, int stop, int report) {
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const int held = style == 2 ? ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  ::fcntl(stop, F_SETFL, O_NONBLOCK);
  long i = 0;
  for (;; ++i) {
    char c;
    if (::read(stop, &c, 1) == 0) break;
    const std::string line = agent_line(tag, i);
    ::flock(lock_fd, LOCK_EX);
    if (style == 2) {
      put(held, line);
    } else {
      const int fd = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (style == 0) {
        put(fd, std::string_view(line).substr(0, line.size() / 2));
        ::usleep(1000);
        put(fd, std::string_view(line).substr(line.size() / 2));
      } else {
        put(fd, line);
      }
      ::close(fd);
    }
    ::flock(lock_fd, LOCK_UN);
    ::usleep(2000);
  }
  (void)!::write(report, &i, sizeof i);
  ::_exit(0);
}

bool pread_all(int fd, std::string& out, off_t from, off_t to) {
  out.resize(static_cast<size_t>(to - from));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, from + got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, std::string_view b, off_t at) {
  size_t put_bytes = 0;
  while (put_bytes < b.size()) {
    const ssize_t n = ::pwrite(fd, b.data() + put_bytes, b.size() - put_bytes, at + put_bytes);
    if (n <= 0) return false;
    put_bytes += static_cast<size_t>(n);
  }
  return true;
}

// The in-place design: `change` maps the whole lines read to the new text.
bool rewrite_in_place(const std::function<std::string(std::string_view)>& change) {
  auto guard = lock_ledger();
  if (!guard) return false;
  const std::string path = ledger_path().string();
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
  std::string text;
  if (!pread_all(fd.get(), text, 0, st.st_size)) return false;
  const off_t whole = static_cast<off_t>(text.rfind('\n') + 1);
  text.resize(static_cast<size_t>(whole));
  const std::string fresh = change(text);
  if (fresh.size() > text.size()) return false;  // growing in place is worse still; not timed

  // The journal holds the new text and every tail byte moved, so a crash at any point can
  // be finished from it.
  const std::string journal_path = path + ".journal";
  common::UniqueFd journal(::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const uint64_t header[2] = {static_cast<uint64_t>(whole), fresh.size()};
  if (!journal || !put(journal.get(), {reinterpret_cast<const char*>(header), sizeof header}) ||
      !put(journal.get(), fresh) || ::fsync(journal.get()) != 0)
    return false;
  if (!pwrite_all(fd.get(), fresh, 0)) return false;
  off_t from = whole, to = static_cast<off_t>(fresh.size());
  std::string tail;
  while (true) {
    if (::fstat(fd.get(), &st) != 0) return false;
    if (st.st_size <= from) break;
    if (!pread_all(fd.get(), tail, from, st.st_size)) return false;
    if (!put(journal.get(), tail) || ::fdatasync(journal.get()) != 0) return false;
    if (!pwrite_all(fd.get(), tail, to)) return false;
    from = st.st_size;
    to += static_cast<off_t>(tail.size());
  }
  // Whatever an agent appends between the look above and this cut is lost.
  if (::ftruncate(fd.get(), to) != 0) return false;
  ::fsync(fd.get());
  ::unlink(journal_path.c_str());
  invalidate_ledger_cache();
  return true;
}

// Drops the line whose summary is `drop` and gives the line of `edit` the summary `value`.
std::string change_lines(std::string_view text, const std::string& drop, const std::string& edit,
                         const std::string& value) {
  const std::string dropped = "\"summary\":\"" + drop + "\"";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    const std::string_view line = text.substr(at, lf + 1 - at);
    at = lf + 1;
    if (!drop.empty() && line.find(dropped) != std::string_view::npos) continue;
    if (line.starts_with("{\"id\":\"" + edit + "\",")) {
      out += "{\"id\":\"" + edit + "\",\"summary\":\"" + value + "\"}\n";
      continue;
    }
    out.append(line);
  }
  return out;
}

void run(benchmark::State& state, bool in_place) {
  const fs::path root =
      fs::temp_directory_path() /
      ("palimar-designs-" + std::to_string(::getpid()) + (in_place ? "-i" : "-r"));
  fs::create_directories(root / ".ostrand" / "injected" / "backups");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  std::string seed;
  constexpr int kEdits = 10;
  for (int i = 0; i < kEdits; ++i)
    seed += "{\"id\":\"edit-" + std::to_string(i) + "\",\"summary\":\"after-00000\"}\n";
  (void)common::write_file_atomic(ledger_path(), seed);
  const std::string ledger = ledger_path().string();
  const std::string lock = (root / "agents.lock").string();

  const char* tags[3] = {"two", "one", "held"};
  pid_t pids[3];
  int stops[3], reports[3];
  for (int a = 0; a < 3; ++a) {
    int stop[2], report[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) std::abort();
    pids[a] = ::fork();
    if (pids[a] == 0) {
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != stop[0] && fd != report[1]) ::close(fd);
      agent(a, tags[a], ledger, lock, stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stops[a] = stop[1];
    reports[a] = report[0];
  }

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::mutex m;
    std::set<std::string> ours;
    std::atomic<long> rewrites{0}, rewrite_ns{0}, failures{0};
    std::map<std::string, std::string> edited;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        for (long i = 0; !stop; ++i) {
          LedgerEntry e;
          e.kind = "quick_note";
          e.summary = "ours-" + std::to_string(t) + "-" + std::to_string(i);
          if (append_ledger_entry(e).ok()) {
            std::lock_guard lock(m);
            ours.insert(e.summary);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      });
    }
    threads.emplace_back([&] {
      for (long round = 1; !stop; ++round) {
        const std::string id = "edit-" + std::to_string(round % kEdits);
        char value[16];
        std::snprintf(value, sizeof value, "after-%05ld", round % 100000);
        // Every fourth round also drops one of our earlier notes.
        std::string drop;
        if (round % 4 == 0) {
          std::lock_guard lock(m);
          if (!ours.empty()) {
            drop = *ours.begin();
            ours.erase(ours.begin());
          }
        }
        const auto started = Clock::now();
        bool ok;
        if (in_place) {
          ok = rewrite_in_place(
              [&](std::string_view text) { return change_lines(text, drop, id, value); });
        } else {
          auto r = rewrite_ledger([&](const LedgerEntry& e, const Json&) {
            if (!drop.empty() && e.summary == drop) return LineDecision{LineAction::kDrop, {}};
            if (e.id != id) return LineDecision{};
            return LineDecision{LineAction::kReplace,
                                Json{{"id", id}, {"summary", std::string(value)}}};
          });
          ok = r.ok() && *r;
        }
        rewrite_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
        if (ok) {
          ++rewrites;
          edited[id] = value;
        } else {
          ++failures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(bench_seconds()));
    stop = true;
    for (auto& t : threads) t.join();

    long written[3];
    for (int a = 0; a < 3; ++a) {
      ::close(stops[a]);
      if (::read(reports[a], &written[a], sizeof written[a]) != sizeof written[a]) written[a] = 0;
      ::waitpid(pids[a], nullptr, 0);
    }
    LedgerEntry last;
    last.kind = "quick_note";
    (void)append_ledger_entry(last);
    close_replaced_ledgers();

    const auto read = common::read_file(ledger_path());
    const std::string text = read ? *read : std::string();
    std::map<std::string, int> by_id, by_summary;
    long unreadable = 0;
    for (size_t at = 0; at < text.size();) {
      size_t lf = text.find('\n', at);
      if (lf == std::string::npos) lf = text.size();
      const std::string line = text.substr(at, lf - at);
      at = lf + 1;
      auto e = ledger_entry_from_text(line);
      if (!e) {
        ++unreadable;
        continue;
      }
      ++by_id[e->id];
      ++by_summary[e->summary];
    }
    for (int a = 0; a < 3; ++a) {
      long lost = 0;
      for (long i = 0; i < written[a]; ++i)
        lost += by_id[std::string(tags[a]) + "-" + std::to_string(i)] != 1;
      state.counters[std::string("lost_") + tags[a]] = static_cast<double>(lost);
      state.counters[std::string("lines_") + tags[a]] = static_cast<double>(written[a]);
    }
    long ours_lost = 0;
    for (const std::string& s : ours) ours_lost += by_summary[s] != 1;
    for (const auto& [id, value] : edited) ours_lost += by_summary[value] != 1;
    state.counters["lost_ours"] = static_cast<double>(ours_lost);
    state.counters["lines_ours"] = static_cast<double>(ours.size());
    state.counters["unreadable"] = static_cast<double>(unreadable);
    state.counters["rewrites"] = static_cast<double>(rewrites.load());
    state.counters["rewrite_failed"] = static_cast<double>(failures.load());
    state.counters["rewrite_ms"] =
        rewrites ? static_cast<double>(rewrite_ns.load()) / 1e6 / static_cast<double>(rewrites)
                 : 0.0;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

void BM_LedgerRewriteReplace(benchmark::State& state) { run(state, false); }
void BM_LedgerRewriteInPlace(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_LedgerRewriteReplace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LedgerRewriteInPlace)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

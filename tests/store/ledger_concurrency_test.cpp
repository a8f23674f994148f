// Appends from several threads and from another process that ignores our lock, while
// deletes and edits rewrite the file: no line may be lost, doubled or torn.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "store/ledger.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 150;
constexpr int kChildLines = 600;
constexpr int kVictims = 40;
constexpr int kEdits = 20;

// What an agent does: open, append one line, close; no lock of ours.
[[noreturn]] void run_agent(const std::string& path, int go_fd) {
  // Blocks until the parent has its threads set up. If the pipe closes without a byte, read
  // returns 0 and the child exits with 2.
  char c;
  if (::read(go_fd, &c, 1) != 1) ::_exit(2);
  const std::string padding(280, 'p');
  for (int i = 0; i < kChildLines; ++i) {
    char line[512];
    // With 280 bytes of padding a line is about 350 bytes, well inside the buffer, so n is the
    // true length and not a truncated one.
    const int n = std::snprintf(
        line, sizeof line,
        "{\"id\":\"child-%d\",\"agent\":\"other\",\"kind\":\"agent_record\",\"summary\":\"%s\"}\n",
        i, padding.c_str());
    // Reopening by name for each line follows the ledger to its new file after a rewrite. A
    // rewrite can still fall between this open and the write, which leaves the line in the
    // replaced file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(3);
    // O_APPEND and a single write put the whole line at the end of the file in one step, so it
    // can't interleave with ours.
    if (::write(fd, line, static_cast<size_t>(n)) != n) ::_exit(4);
    ::close(fd);
    if (i % 16 == 0) ::usleep(200);
  }
  ::_exit(0);
}

TEST(LedgerConcurrency, NoLineIsLostDoubledOrTorn) {
  testing::TempHome home;
  home.data_dir();
  std::string seed;
  for (int i = 0; i < kVictims; ++i)
    seed += "{\"id\":\"victim-" + std::to_string(i) + "\",\"summary\":\"v\"}\n";
  for (int i = 0; i < kEdits; ++i)
    seed += "{\"id\":\"edit-" + std::to_string(i) + "\",\"summary\":\"before\"}\n";
  testing::write_text(ledger_path(), seed);

  // Fork before any thread exists, so the child is a plain single-threaded copy.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const std::string path = ledger_path().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    run_agent(path, go[0]);
  }
  ::close(go[0]);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        LedgerEntry e;
        e.agent = "codex";
        // No id is set here, so the summary is what identifies the entry later, such as "t2-17"
        // for thread 2, entry 17.
        e.summary = "t" + std::to_string(t) + "-" + std::to_string(i);
        e.message = std::string(300, 'm');
        if (!append_ledger_entry(e).ok()) ++failures;
      }
    });
  }
  threads.emplace_back([&failures] {
    for (int i = 0; i < kVictims; ++i) {
      if (!delete_ledger_entry("victim-" + std::to_string(i)).ok()) ++failures;
    }
  });
  threads.emplace_back([&failures] {
    for (int i = 0; i < kEdits; ++i) {
      const std::string id = "edit-" + std::to_string(i);
      // Lines with another id get the default decision and stay as they are. The matching one is
      // replaced by a copy, so its other keys survive.
      auto r = rewrite_ledger([&](const LedgerEntry& e, const Json& line) {
        if (e.id != id) return LineDecision{};
        Json changed = line;
        changed["summary"] = "after";
        return LineDecision{LineAction::kReplace, changed};
      });
      // A false value counts as a failure too: the edit lines are never deleted, so each rewrite
      // must find its own.
      if (!r.ok() || !*r) ++failures;
    }
  });
  threads.emplace_back([&failures] {
    for (int i = 0; i < 50; ++i) {
      const auto list = read_ledger();
      std::set<std::string> seen;
      for (const auto& e : *list) {
        // A line carried from a replaced file must not show up twice in any single read, even
        // while rewrites run.
        if (!seen.insert(e.id).second) ++failures;
      }
    }
  });
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(failures.load(), 0);

  // The next write of ours also moves lines left in files that rewrites replaced.
  LedgerEntry last;
  last.id = "final";
  ASSERT_TRUE(append_ledger_entry(last).ok());

  const std::string text = testing::read_text(ledger_path());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<std::string, int> by_id, by_summary;
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const std::string line = text.substr(start, lf - start);
    start = lf + 1;
    ++lines;
    auto e = ledger_entry_from_text(line);
    // A torn or merged line would fail to parse here, and the message shows its number and text.
    ASSERT_TRUE(e.ok()) << "line " << lines << ": " << line << " -> " << e.error();
    ++by_id[e->id];
    ++by_summary[e->summary];
  }
  // Our 600 thread entries were given no id, so this also proves that the append gave each a
  // distinct one.
  for (const auto& [id, n] : by_id) EXPECT_EQ(n, 1) << id;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // A summary that is missing reads as 0 from the map, so a lost line and a doubled one both
      // fail.
      EXPECT_EQ(by_summary["t" + std::to_string(t) + "-" + std::to_string(i)], 1) << t << "-" << i;
    }
  }
  for (int i = 0; i < kChildLines; ++i) EXPECT_EQ(by_id["child-" + std::to_string(i)], 1) << i;
  for (int i = 0; i < kVictims; ++i) EXPECT_EQ(by_id.count("victim-" + std::to_string(i)), 0u) << i;
  EXPECT_EQ(by_summary["after"], kEdits);
  EXPECT_EQ(by_summary.count("before"), 0u);
  // 4 * 150 ours, 600 from the child, 20 edits and the final one make 1221. The victims are gone,
  // and a stray extra line would break the sum.
  EXPECT_EQ(lines, kThreads * kPerThread + kChildLines + kEdits + 1);
}

}  // namespace
}  // namespace palimar::store

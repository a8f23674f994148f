// Three agent processes append to the ledger the ways agents do — a line in two pieces
// with a pause between them, a line in one piece, and a handle held open for the whole run
// — while our appends, edits and deletes run, and while hours pass on our clock. Afterwards
// every line any of them wrote is in the live ledger exactly once and every line reads.
//
// The agents take a lock of their own between themselves (one our program never takes):
// two agents that both write in pieces can tear each other's lines, which no reader can
// mend; what this test holds our program to is that it never tears or loses theirs.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/ledger.h"
#include "store/paths.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::store {
namespace {

constexpr int kAgentLines = 1400;  // per agent, in two rounds
constexpr int kVictims = 30;
constexpr int kEdits = 10;

enum class AgentStyle { kTwoPieces, kOnePiece, kLongLivedHandle };

struct Agent {
  const char* tag;
  AgentStyle style;
  pid_t pid = -1;
  int to_agent = -1;    // one byte: start a round; close: finish
  int from_agent = -1;  // one byte per finished round
};

std::string agent_line(const char* tag, int i) {
  char line[512];
  const std::string padding(60, 'p');
  const int n = std::snprintf(
      line, sizeof line,
      "{\"id\":\"%s-%d\",\"agent\":\"other\",\"kind\":\"agent_record\",\"summary\":\"%s\"}\n", tag,
      i, padding.c_str());
  return std::string(line, static_cast<size_t>(n));
}

bool write_exact(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The agent's body; only plain system calls, as it runs in a forked copy of this process.
[[noreturn]] void run_agent(const Agent& a, const std::string& ledger, const std::string& lock,
                            int go, int done) {
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd < 0) ::_exit(2);
  int held = -1;
  if (a.style == AgentStyle::kLongLivedHandle) {
    held = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (held < 0) ::_exit(3);
  }
  int i = 0;
  for (int round = 0; round < 2; ++round) {
    char c;
    if (::read(go, &c, 1) != 1) ::_exit(4);
    for (int k = 0; k < kAgentLines / 2; ++k, ++i) {
      const std::string line = agent_line(a.tag, i);
      if (::flock(lock_fd, LOCK_EX) != 0) ::_exit(5);
      if (a.style == AgentStyle::kLongLivedHandle) {
        if (!write_exact(held, line)) ::_exit(6);
      } else {
        const int fd = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) ::_exit(7);
        if (a.style == AgentStyle::kTwoPieces) {
          const size_t half = line.size() / 2;
          if (!write_exact(fd, std::string_view(line).substr(0, half))) ::_exit(8);
          ::usleep(1000);
          if (!write_exact(fd, std::string_view(line).substr(half))) ::_exit(9);
        } else if (!write_exact(fd, line)) {
          ::_exit(10);
        }
        ::close(fd);
      }
      ::flock(lock_fd, LOCK_UN);
      if (k % 8 == 0) ::usleep(300);
    }
    if (::write(done, "r", 1) != 1) ::_exit(11);
  }
  // The handle stays open until the test has looked at the ledger.
  char c;
  while (::read(go, &c, 1) > 0) {
  }
  ::_exit(0);
}

void start(Agent& a, const std::string& ledger, const std::string& lock) {
  int go[2], done[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  a.pid = ::fork();
  ASSERT_GE(a.pid, 0);
  if (a.pid == 0) {
    // Only its own ends of its own pipes: an end of another agent's held here would keep
    // that agent from ever seeing its pipe close.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != go[0] && fd != done[1]) ::close(fd);
    run_agent(a, ledger, lock, go[0], done[1]);
  }
  ::close(go[0]);
  ::close(done[1]);
  a.to_agent = go[1];
  a.from_agent = done[0];
}

void run_round(std::vector<Agent>& agents) {
  for (Agent& a : agents) ASSERT_EQ(::write(a.to_agent, "g", 1), 1);
  for (Agent& a : agents) {
    char c;
    ASSERT_EQ(::read(a.from_agent, &c, 1), 1) << a.tag;
  }
}

TEST(LedgerAgents, EveryAgentLineSurvivesOurAppendsAndRewrites) {
  testing::TempHome home;
  testing::ScopedClock clock;
  home.data_dir();
  std::string seed;
  for (int i = 0; i < kVictims; ++i)
    seed += "{\"id\":\"victim-" + std::to_string(i) + "\",\"summary\":\"v\"}\n";
  for (int i = 0; i < kEdits; ++i)
    seed += "{\"id\":\"edit-" + std::to_string(i) + "\",\"summary\":\"before\"}\n";
  testing::write_text(ledger_path(), seed);

  const std::string ledger = ledger_path().string();
  const std::string agent_lock = (home.path() / "agents.lock").string();
  std::vector<Agent> agents{{"two", AgentStyle::kTwoPieces},
                            {"one", AgentStyle::kOnePiece},
                            {"held", AgentStyle::kLongLivedHandle}};
  for (Agent& a : agents) ASSERT_NO_FATAL_FAILURE(start(a, ledger, agent_lock));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::mutex ours_mutex;
  std::set<std::string> ours;  // summaries of our appends that answered ok
  std::map<std::string, std::string> edited;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        LedgerEntry e;
        e.agent = "Palimar";
        e.kind = "quick_note";
        e.summary = "ours-" + std::to_string(t) + "-" + std::to_string(i);
        e.message = std::string(40, 'm');
        if (append_ledger_entry(e).ok()) {
          std::lock_guard lock(ours_mutex);
          ours.insert(e.summary);
        } else {
          ++failures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  threads.emplace_back([&] {
    int victim = 0;
    for (int round = 0; !stop; ++round) {
      const std::string id = "edit-" + std::to_string(round % kEdits);
      const std::string value = "after-" + std::to_string(round);
      auto r = rewrite_ledger([&](const LedgerEntry& e, const Json& line) {
        if (e.id != id) return LineDecision{};
        Json changed = line;
        changed["summary"] = value;
        return LineDecision{LineAction::kReplace, changed};
      });
      if (r.ok() && *r) {
        edited[id] = value;
      } else {
        ++failures;
      }
      if (round % 3 == 0 && victim < kVictims) {
        if (!delete_ledger_entry("victim-" + std::to_string(victim++)).ok()) ++failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    while (victim < kVictims) {
      if (!delete_ledger_entry("victim-" + std::to_string(victim++)).ok()) ++failures;
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      (void)read_ledger();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  ASSERT_NO_FATAL_FAILURE(run_round(agents));
  // The handle opened before the first rewrite outlives any age a replaced file could be
  // given: hours pass on our clock before it writes its second round.
  clock->advance(std::chrono::hours(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NO_FATAL_FAILURE(run_round(agents));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // The next write of ours also moves lines left in files that rewrites replaced.
  LedgerEntry last;
  last.id = "final";
  ASSERT_TRUE(append_ledger_entry(last).ok());
  const std::string text = testing::read_text(ledger_path());
  for (Agent& a : agents) {
    ::close(a.to_agent);
    ::close(a.from_agent);
    int status = 0;
    ASSERT_EQ(::waitpid(a.pid, &status, 0), a.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << a.tag << " " << status;
  }

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<std::string, int> by_id, by_summary;
  int unreadable = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t lf = text.find('\n', start);
    const std::string line = text.substr(start, lf - start);
    start = lf == std::string::npos ? text.size() : lf + 1;
    auto e = ledger_entry_from_text(line);
    if (!e.ok()) {
      if (++unreadable <= 5) ADD_FAILURE() << "unreadable line: " << line;
      continue;
    }
    ++by_id[e->id];
    ++by_summary[e->summary];
  }
  EXPECT_EQ(unreadable, 0);
  for (const Agent& a : agents) {
    int lost = 0, doubled = 0;
    for (int i = 0; i < kAgentLines; ++i) {
      const int n = by_id[std::string(a.tag) + "-" + std::to_string(i)];
      lost += n == 0;
      doubled += n > 1;
    }
    EXPECT_EQ(lost, 0) << a.tag << " lines lost of " << kAgentLines;
    EXPECT_EQ(doubled, 0) << a.tag << " lines doubled";
  }
  int ours_lost = 0;
  for (const std::string& s : ours) ours_lost += by_summary[s] != 1;
  EXPECT_EQ(ours_lost, 0) << "of our " << ours.size() << " appends";
  for (int i = 0; i < kVictims; ++i) EXPECT_EQ(by_id.count("victim-" + std::to_string(i)), 0u);
  for (const auto& [id, value] : edited) {
    EXPECT_EQ(by_id[id], 1) << id;
    EXPECT_EQ(by_summary[value], 1) << id << " " << value;
  }
}

// How many descriptors of this process point at a ledger file whose name is gone.
int replaced_ledgers_held() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    n += !ec && target.find("ledger.jsonl (deleted)") != std::string::npos;
  }
  return n;
}

TEST(LedgerAgents, AReplacedFileIsWatchedUntilItsLastWriterLetsGo) {
  testing::TempHome home;
  testing::ScopedClock clock;
  home.data_dir();
  testing::write_text(ledger_path(), "{\"id\":\"a\"}\n{\"id\":\"b\"}\n");
  const int held = ::open(ledger_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(delete_ledger_entry("a").ok());
  // Days pass; the handle still writes into the file the rewrite replaced.
  for (int day = 0; day < 3; ++day) {
    clock->advance(std::chrono::hours(24));
    const std::string line = "{\"id\":\"day-" + std::to_string(day) + "\"}\n";
    ASSERT_EQ(::write(held, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    carry_over_replaced_ledgers();
  }
  std::vector<std::string> ids;
  for (const auto& e : *read_ledger()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "day-0", "day-1", "day-2"}));
  EXPECT_EQ(replaced_ledgers_held(), 2);  // the writer's and ours

  // Once the writer has closed it, ours goes too.
  ::close(held);
  clock->advance(std::chrono::seconds(10));
  carry_over_replaced_ledgers();
  EXPECT_EQ(replaced_ledgers_held(), 0);
  ids.clear();
  for (const auto& e : *read_ledger()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "day-0", "day-1", "day-2"}));
}

}  // namespace
}  // namespace palimar::store

/*
 * Checks how build_snapshot turns the registered projects, the ledger and the answers of
 * Subsystems into one JSON object, and how snapshot_cache keeps that object for later callers.
 * Tests derive from Subsystems to fix a source, count calls or cause a change in the middle of a
 * build. Ledger, repository, child project and snapshot caches are shared by the whole process:
 * the fixture resets the first three, while tests of the snapshot slot empty it themselves before
 * and after use.
 */
#include "app/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"
#include "common/time.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "store/snapshot_cache.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_clock.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

// Keys come back in the order they were inserted, so comparing with the lists below checks the
// order as well as the set. A key added to the snapshot needs its place in the matching list.
std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

const std::vector<std::string> kSnapshotKeys = {
    "projects",      "agents",    "entries",      "proposals", "todos",
    "stats",         "config",    "ledgerPath",   "usage",     "timing",
    "gatewayHijack", "taskUsage", "gatewayCalls", "chatRuns",  "skills"};
const std::vector<std::string> kOverviewKeys = {"id",
                                                "name",
                                                "path",
                                                "addedAt",
                                                "agents",
                                                "executorAgent",
                                                "alias",
                                                "note",
                                                "allowContainer",
                                                "guardDisabled",
                                                "entryCount",
                                                "lastSummary",
                                                "lastActivity",
                                                "lastAgent",
                                                "lastAgentId",
                                                "currentVersion",
                                                "isGit",
                                                "branch",
                                                "dirty",
                                                "injected",
                                                "pendingProposals",
                                                "guardInstalled",
                                                "guardState",
                                                "guardNote",
                                                "containerWarning",
                                                "containerBlocked",
                                                "agentHints",
                                                "remote",
                                                "briefExists",
                                                "tokens",
                                                "tokenSessions",
                                                "watchLimited",
                                                "executorId",
                                                "executorName"};
const std::vector<std::string> kStatsKeys = {
    "totalProjects",  "totalEntries",    "entriesLast7d", "pendingProposals",
    "securityEvents", "installedAgents", "todayMinutes"};

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    store::clear_child_project_cache();
    // Statuses remembered from repositories of an earlier test must not answer for the folders of
    // this one.
    git::forget_all_repo_statuses();
    store::invalidate_ledger_cache();
  }
  // The cached ledger came from this test's home folder and must not outlive it.
  void TearDown() override { store::invalidate_ledger_cache(); }

  // Saves the whole list again on each call, so the file holds the projects in the order they were
  // added. The returned project is a copy: changing it alters neither projects_ nor the file.
  store::Project add_project(const std::string& name, const fs::path& dir) {
    store::Project p;
    p.id = "p-" + name;
    p.name = name;
    p.path = dir.string();
    p.added_at = "2026-01-01T00:00:00.000+08:00";
    projects_.push_back(p);
    // An ASSERT cannot be used here, because it returns without a value.
    EXPECT_TRUE(store::save_projects(projects_));
    return p;
  }
  // Writes through the store, which also drops the cached snapshot. A test that writes the ledger
  // file directly has to see to the caches itself. A failed ASSERT here leaves this function only,
  // not the calling test.
  void append(const std::string& kind, const std::string& project, const std::string& agent,
              const std::string& timestamp, const std::string& summary = "",
              const std::string& version = "") {
    store::LedgerEntry e;
    e.kind = kind;
    e.project = project;
    e.agent = agent;
    e.timestamp = timestamp;
    e.summary = summary;
    e.version_tag = version;
    ASSERT_TRUE(store::append_ledger_entry(e));
  }

  testing::TempHome home_;
  inject::ContractWriter writer_;
  std::vector<store::Project> projects_;
};

TEST_F(SnapshotTest, EmptyDataDirectoryGivesEveryKeyInOrderWithEmptyValues) {
  const OrderedJson s = build_snapshot(Subsystems(writer_));
  EXPECT_EQ(keys_of(s), kSnapshotKeys);
  for (const char* list : {"projects", "entries", "proposals", "todos", "usage", "timing",
                           "taskUsage", "gatewayCalls", "chatRuns", "skills"})
    EXPECT_EQ(s[list], OrderedJson::array()) << list;
  EXPECT_EQ(keys_of(s["stats"]), kStatsKeys);
  EXPECT_EQ(s["stats"]["totalProjects"], 0);
  EXPECT_EQ(s["stats"]["totalEntries"], 0);
  EXPECT_EQ(s["config"], store::config_to_value(store::default_config()));
  EXPECT_EQ(s["ledgerPath"], store::ledger_path().string());
  // Even with nothing set up this is a complete object, not null or an empty one.
  EXPECT_EQ(s["gatewayHijack"],
            (OrderedJson{{"enabled", false}, {"files", OrderedJson::array()}, {"entries", 0}}));
  EXPECT_TRUE(s["agents"].is_array());
}

TEST_F(SnapshotTest, SeededDataDirectoryFillsProjectsStatsAndLists) {
  const fs::path alpha = home_.path() / "work" / "alpha";
  testing::make_git_repo(alpha, "https://example.com/alpha.git");
  testing::write_text(alpha / "README.md", "changed\n");  // a tracked change: dirty
  // Seven characters of the commit hash are what the overview shows as the current version.
  const std::string head = testing::git_in(alpha, {"rev-parse", "HEAD"}).substr(0, 7);
  const fs::path box = home_.path() / "work" / "box";
  for (const char* child : {"a", "b", "c"}) testing::write_text(box / child / "package.json", "{}");
  testing::write_text(alpha / "CLAUDE.md", "# notes\n");

  store::Project a = add_project("alpha", alpha);
  // The file was saved by add_project without an executor, so the list is changed and saved once
  // more.
  projects_[0].executor_agent = "codex";
  ASSERT_TRUE(store::save_projects(projects_));
  add_project("box", box);

  const std::string now = common::format_rfc3339_local(common::clock().now());
  const std::string old = "2020-01-01T00:00:00+08:00";
  // These entries are recent and carry a summary and an agent, so counting any of them would show
  // in the totals, in the recent number or as the last summary.
  for (const char* kind : {"injection", "git_commit", "todo_update", "usage_event", "commit_result",
                           "commit_proposal", "workspace_change"})
    append(kind, "alpha", "claude code", now, std::string("book ") + kind);
  // Old enough to fall outside the last seven days. Its version must not win over the head commit
  // of the repository.
  append("agent_record", "alpha", "claude code", old, "real work", "unversioned");
  append("agent_record", "alpha", "Palimar", now, "palimar note");
  append("security_event", "alpha", "", now, "secret");
  // A timestamp that cannot be read leaves the entry in the total but out of the last seven days.
  append("quick_note", "box", "", "not a time", "note");

  struct Seeded : Subsystems {
    using Subsystems::Subsystems;
    // Two pending proposals for alpha and an approved one for box: only the pending ones are
    // counted, per project and in the stats.
    std::vector<work::Proposal> derive_proposals(const std::vector<store::Project>&,
                                                 const store::LedgerList&,
                                                 const store::Config&) const override {
      return {{.id = "c1", .project = "alpha", .status = "pending"},
              {.id = "c2", .project = "alpha", .status = "pending"},
              {.id = "c3", .project = "box", .status = "approved"}};
    }
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      return {{.id = "t1", .project = "alpha", .executor_agent = "gemini"},
              {.id = "t2", .project = "gone", .executor_agent = "gemini"}};
    }
    // Calls come in pairs with equal timestamps, since i / 2 is the same for 48 and 49. The
    // seconds run from 10 to 34, two digits throughout, so they also sort correctly as text.
    OrderedJson load_llm_calls() const override {
      OrderedJson calls = OrderedJson::array();
      for (int i = 0; i < 50; ++i)
        calls.push_back(OrderedJson{
            {"id", i}, {"timestamp", "2026-01-01T00:00:" + std::to_string(10 + i / 2)}});
      return calls;
    }
    git::GuardState git_guard_state(const store::Project& p) const override {
      return git::GuardState{p.name, "", p.name == "alpha" ? "installed" : "missing", "", ""};
    }
  } services(writer_);

  const OrderedJson s = build_snapshot(services);
  EXPECT_EQ(keys_of(s), kSnapshotKeys);
  ASSERT_EQ(s["projects"].size(), 2u);
  const OrderedJson& pa = s["projects"][0];
  const OrderedJson& pb = s["projects"][1];
  // The same keys are present for a folder that is no repository; only the values differ.
  EXPECT_EQ(keys_of(pa), kOverviewKeys);
  EXPECT_EQ(keys_of(pb), kOverviewKeys);

  EXPECT_EQ(pa["entryCount"], 3);  // bookkeeping kinds do not count
  EXPECT_EQ(pa["lastSummary"], "palimar note");
  // The later activity of this project has Palimar or nothing as its agent, and neither is shown
  // as the last one.
  EXPECT_EQ(pa["lastAgent"], "claude code");
  EXPECT_EQ(pa["lastAgentId"], "claude-code");
  // For a repository the head commit decides, not the version in the ledger.
  EXPECT_EQ(pa["currentVersion"], head);
  EXPECT_EQ(pa["isGit"], true);
  EXPECT_EQ(pa["branch"], "main");
  EXPECT_EQ(pa["dirty"], true);
  EXPECT_EQ(pa["remote"], "https://example.com/alpha.git");
  EXPECT_EQ(pa["pendingProposals"], 2);
  EXPECT_EQ(pa["guardInstalled"], true);
  EXPECT_EQ(pa["containerBlocked"], false);
  EXPECT_EQ(pa["agentHints"], OrderedJson::array({"claude-code"}));

  EXPECT_EQ(pb["isGit"], false);
  // Neither a repository nor a version in its ledger entry: this text is the fallback.
  EXPECT_EQ(pb["currentVersion"], "unversioned");
  EXPECT_EQ(pb["guardState"], "missing");
  EXPECT_EQ(pb["containerWarning"], "该目录包含 3 个独立项目，记账与注入已暂停");
  // The box has three children and was not allowed as a container, so the warning also blocks it.
  EXPECT_EQ(pb["containerBlocked"], true);
  EXPECT_EQ(pb["lastAgent"], "");

  const OrderedJson& stats = s["stats"];
  EXPECT_EQ(stats["totalProjects"], 2);
  // Three activity entries of alpha and one of box.
  EXPECT_EQ(stats["totalEntries"], 4);
  // The two recent ones are the Palimar record and the security event. The old record and the
  // unreadable time drop out.
  EXPECT_EQ(stats["entriesLast7d"], 2);
  EXPECT_EQ(stats["pendingProposals"], 2);
  EXPECT_EQ(stats["securityEvents"], 1);

  ASSERT_EQ(s["entries"].size(), 4u);
  // Entries keep the order of the file, bookkeeping left out, so the oldest one comes first.
  EXPECT_EQ(s["entries"][0]["summary"], "real work");
  EXPECT_EQ(s["todos"][0]["executorAgent"], "codex");
  EXPECT_EQ(s["todos"][1]["executorAgent"], "gemini");
  // Of 50 calls 30 are kept, which are the ids 20 to 49. They are ordered by pairs: 48, 49, 46, 47
  // and so on down to 20, 21.
  ASSERT_EQ(s["gatewayCalls"].size(), 30u);
  EXPECT_EQ(s["gatewayCalls"][0]["id"], 48);  // greatest timestamp first, equal ones in file order
  EXPECT_EQ(s["gatewayCalls"][1]["id"], 49);
}

TEST_F(SnapshotTest, EntriesHoldTheLast800ActivityEntries) {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += R"({"kind":"agent_record","summary":")" + std::to_string(i) + "\"}\n";
  // A bookkeeping line at the very end shows that filtering comes before the cut. Cutting first
  // would spend one of the 800 places on it and leave 799 entries, starting at 201.
  text += R"({"kind":"usage_event"})"
          "\n";
  testing::write_text(store::ledger_path(), text);
  const OrderedJson s = build_snapshot(Subsystems(writer_));
  ASSERT_EQ(s["entries"].size(), 800u);
  EXPECT_EQ(s["entries"][0]["summary"], "200");
  EXPECT_EQ(s["entries"][799]["summary"], "999");
  // The total is taken over the whole ledger, not over the 800 entries that are sent.
  EXPECT_EQ(s["stats"]["totalEntries"], 1000);
}

TEST_F(SnapshotTest, CacheServesCopiesUntilAChangeOrItsAge) {
  testing::ScopedClock clock;
  // A snapshot left by an earlier test could otherwise be served as the first answer.
  store::invalidate_snapshot_cache();
  const OrderedJson first = snapshot_cache(Subsystems(writer_));
  append("agent_record", "x", "a", "2026-01-01T00:00:00Z");  // empties the slot
  const OrderedJson second = snapshot_cache(Subsystems(writer_));
  EXPECT_EQ(second["stats"]["totalEntries"], 1);
  // Without the ledger's own invalidation the slot answers for 1.5 s, then rebuilds.
  testing::write_text(store::ledger_path(), "");
  store::invalidate_ledger_cache();
  // The older answer, with one entry, is put back under the present time while the file is already
  // empty. What comes out next thus tells a kept answer from a new build.
  store::store_snapshot_cache(second, clock->steady_now());
  clock->advance(std::chrono::milliseconds(1499));
  // One millisecond short of the limit the kept answer still counts.
  EXPECT_EQ(snapshot_cache(Subsystems(writer_))["stats"]["totalEntries"], 1);
  clock->advance(std::chrono::milliseconds(1));
  // At exactly 1500 ms it is too old, and the new build reads the empty file.
  EXPECT_EQ(snapshot_cache(Subsystems(writer_))["stats"]["totalEntries"], 0);
  // The slot now holds a time from the test's clock, which means nothing to the tests that follow.
  store::invalidate_snapshot_cache();
  (void)first;
}

TEST_F(SnapshotTest, RepositoryStatusesAreReadInParallelByABoundedSetOfThreads) {
  for (int i = 0; i < 20; ++i)
    add_project("p" + std::to_string(i), home_.path() / ("p" + std::to_string(i)));
  struct Counted : Subsystems {
    using Subsystems::Subsystems;
    // Called from several threads at once, so the counters are atomic; they are mutable because
    // the method is const.
    git::RepoStatus repo_status(const std::string& dir) const override {
      const int now = ++running;
      // Raises peak to now unless another thread has already put it higher. A failed exchange
      // loads the current peak into seen, and the loop ends once now is no longer above it.
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      // Holds each call open long enough for others to overlap it; without the pause the peak
      // could stay at 1.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --running;
      ++calls;
      // The folder name serves as the branch, so the last check can tell whether each status
      // reached its own project.
      return git::RepoStatus{.is_git = true, .branch = fs::path(dir).filename().string()};
    }
    mutable std::atomic<int> running{0}, peak{0}, calls{0};
  } services(writer_);
  const std::atomic<int>& peak = services.peak;
  const std::atomic<int>& calls = services.calls;
  const OrderedJson s = build_snapshot(services);
  // One read for each project: a status is not asked for again while the overviews are made.
  EXPECT_EQ(calls, 20);
  EXPECT_LE(peak, static_cast<int>(kRepoWarmUpThreads));
  EXPECT_GT(peak, 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s["projects"][i]["branch"], "p" + std::to_string(i));
}

TEST_F(SnapshotTest, ABuildOverlappingAChangeIsAnsweredButNotKept) {
  store::invalidate_snapshot_cache();
  struct Overlapping : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      // The build has already begun, so its result may lack the change. The caller still gets it,
      // but storing it would hide the change from later callers.
      store::invalidate_snapshot_cache();  // a ledger write lands while the build runs
      return {};
    }
  } services(writer_);
  EXPECT_EQ(keys_of(snapshot_cache(services)), kSnapshotKeys);
  EXPECT_FALSE(store::read_snapshot_cache());
  (void)snapshot_cache(Subsystems(writer_));
  // An undisturbed build does fill the slot, so the empty slot above was due to the change.
  EXPECT_TRUE(store::read_snapshot_cache());
  store::invalidate_snapshot_cache();
}

// The main window and the widget ask at start-up together; on a large ledger each build
// takes long enough that both would otherwise build, side by side.
TEST_F(SnapshotTest, RequestsDuringABuildWaitForItInsteadOfBuildingAgain) {
  store::invalidate_snapshot_cache();
  append("agent_record", "x", "a", "2026-01-01T00:00:00Z", "one");
  struct Slow : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const override {
      ++builds;
      // Gives the other askers time to arrive while the first build is still running.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return Subsystems::derive_todos(ledger);
    }
    mutable std::atomic<int> builds{0};
  } services(writer_);
  // Sized before the threads start: each one writes to its own element, and the vector must not
  // grow while they hold references.
  std::vector<OrderedJson> answers(3);
  std::vector<std::thread> askers;
  for (OrderedJson& answer : answers)
    askers.emplace_back([&services, &answer] { answer = snapshot_cache(services); });
  for (std::thread& t : askers) t.join();
  // Three requests, one build: the others take its result.
  EXPECT_EQ(services.builds, 1);
  for (const OrderedJson& answer : answers) {
    EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(answer["stats"]["totalEntries"], 1);
  }

  // A change during the build: the waiters build again rather than take what it missed.
  store::invalidate_snapshot_cache();
  struct Changing : Slow {
    using Slow::Slow;
    std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const override {
      // Only the first build is disturbed. The change comes before the counter rises, so whoever
      // sees builds at 1 knows that it has already happened.
      if (builds == 0) store::invalidate_snapshot_cache();
      return Slow::derive_todos(ledger);
    }
  } changing(writer_);
  std::thread first([&] { (void)snapshot_cache(changing); });
  while (changing.builds == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (void)snapshot_cache(changing);
  // The thread uses changing by reference and must have ended before the count is read and the
  // object goes.
  first.join();
  // The first build answers its own caller and is not kept, so the second request makes a build of
  // its own. A count of 1 would mean that it had accepted a result older than the change.
  EXPECT_EQ(changing.builds, 2);
  store::invalidate_snapshot_cache();
}

TEST(SnapshotKinds, BookkeepingKindsAreNoActivity) {
  for (const char* kind : {"injection", "git_commit", "todo_update", "usage_event", "commit_result",
                           "commit_proposal", "workspace_change"})
    EXPECT_FALSE(is_activity_kind(kind)) << kind;
  // Activity is whatever is not on the bookkeeping list, so even an empty kind counts. A new
  // bookkeeping kind has to be added to that list, or it will appear in entries and totals.
  for (const char* kind : {"agent_record", "security_event", "quick_note", "todo", ""})
    EXPECT_TRUE(is_activity_kind(kind)) << kind;
}

}  // namespace
}  // namespace palimar::app

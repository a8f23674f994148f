#include "app/background_jobs.h"
#include "app/subsystems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/config.h"
#include "store/container.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "store/snapshot_cache.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;

class BackgroundJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    store::clear_child_project_cache();
    for (const char* child : {"a", "b", "c"})
      testing::write_text(box_ / child / "package.json", "{}");
    fs::create_directories(app_);
    fs::create_directories(allowed_box_);
    for (const char* child : {"a", "b", "c"})
      testing::write_text(allowed_box_ / child / "package.json", "{}");
    std::vector<store::Project> projects = {
        {.id = "p1", .name = "app", .path = app_.string(), .added_at = "t"},
        {.id = "p2", .name = "box", .path = box_.string(), .added_at = "t"},
        {.id = "p3",
         .name = "wide",
         .path = allowed_box_.string(),
         .added_at = "t",
         .allow_container = true},
    };
    ASSERT_TRUE(store::save_projects(projects));
  }

  testing::TempHome home_;
  inject::ContractWriter writer_;
  fs::path app_ = home_.path() / "work" / "app";
  fs::path box_ = home_.path() / "work" / "box";
  fs::path allowed_box_ = home_.path() / "work" / "wide";
};

TEST_F(BackgroundJobsTest, AutoCommitTakesPendingAutoProposalsOfRegisteredNonContainers) {
  struct Commits : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Proposal> derive_proposals(const std::vector<store::Project>&,
                                                 const store::LedgerList&,
                                                 const store::Config&) const override {
      std::vector<work::Proposal> list;
      for (auto [id, project, status, decision] :
           std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
               {"c1", "app", "pending", "auto"},
               {"c2", "app", "pending", "confirm"},
               {"c3", "app", "approved", "auto"},
               {"c4", "box", "pending", "auto"},
               {"c5", "nowhere", "pending", "auto"},
               {"c6", "wide", "pending", "auto"}})
        list.push_back({.id = id, .project = project, .decision = decision, .status = status});
      return list;
    }
    void run_controlled_commit(const store::Project& p, const work::Proposal& proposal,
                               const store::Config&) const override {
      committed.push_back(p.id + ":" + proposal.id);
    }
    mutable std::vector<std::string> committed;
  } s(writer_);
  const std::vector<std::string>& committed = s.committed;
  auto_commit_pass(s);
  EXPECT_TRUE(committed.empty());  // autoCommit is off by default

  store::Config config = store::load_config();
  config.auto_commit = true;
  ASSERT_TRUE(store::save_config(config));
  auto_commit_pass(s);
  EXPECT_EQ(committed, (std::vector<std::string>{"p1:c1", "p3:c6"}));
}

TEST_F(BackgroundJobsTest, SyncRewritesEveryInboxAndIngestsOpenAndDoingTodos) {
  struct Inboxes : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      return {{.id = "t1", .project = "app", .status = "open"},
              {.id = "t2", .project = "app", .status = "done"},
              {.id = "t3", .project = "gone", .status = "doing"},
              {.id = "t4", .project = "box", .status = "doing"}};
    }
    void write_todo_inbox(const std::string& project,
                          const std::vector<work::Todo>& todos) const override {
      inboxes.push_back(project + ":" + std::to_string(todos.size()));
    }
    void ingest_todo_result(const std::string& id, const std::string& path,
                            const std::string& name) const override {
      ingested.push_back(id + "@" + name + ":" + path);
    }
    mutable std::vector<std::string> inboxes, ingested;
  } s(writer_);
  const std::vector<std::string>& inboxes = s.inboxes;
  const std::vector<std::string>& ingested = s.ingested;
  sync_pass(s);
  EXPECT_EQ(inboxes, (std::vector<std::string>{"app:4", "box:4", "wide:4"}));
  EXPECT_EQ(ingested,
            (std::vector<std::string>{"t1@app:" + app_.string(), "t4@box:" + box_.string()}));
}

TEST_F(BackgroundJobsTest, StartupPassGuardsContractsAndEmitsNull) {
  std::vector<std::string> guarded;
  struct Guards : store::QuietProjectHooks {
    Guards(std::vector<std::string> repos, std::vector<std::string>& guarded)
        : repos(std::move(repos)), guarded(guarded) {}
    bool is_git_repo(const std::string& dir) const override {
      return std::find(repos.begin(), repos.end(), dir) != repos.end();
    }
    void install_git_guard(const store::Project& p) const override { guarded.push_back(p.id); }
    std::vector<std::string> repos;
    std::vector<std::string>& guarded;
  };
  struct Contracts : Subsystems {
    Contracts(inject::ContractWriter& writer, std::shared_ptr<const store::ProjectHooks> hooks)
        : Subsystems(writer), hooks(std::move(hooks)) {}
    std::shared_ptr<const store::ProjectHooks> project_hooks() const override { return hooks; }
    void refresh_project_contracts(const store::Project& p) const override {
      refreshed.push_back(p.id);
    }
    void sync_agent_context(const std::vector<std::string>& ids) const override {
      contexts.push_back(ids.empty() ? "none" : ids.back());
    }
    std::shared_ptr<const store::ProjectHooks> hooks;
    mutable std::vector<std::string> refreshed, contexts;
  } s(writer_, std::make_shared<const Guards>(
                   std::vector<std::string>{app_.string(), box_.string()}, guarded));
  const std::vector<std::string>& refreshed = s.refreshed;
  const std::vector<std::string>& contexts = s.contexts;
  std::vector<std::pair<std::string, OrderedJson>> events;
  store::store_snapshot_cache(OrderedJson::object(), std::chrono::steady_clock::now());
  startup_pass(s, [&](std::string_view name, const OrderedJson& payload) {
    events.emplace_back(name, payload);
  });
  EXPECT_EQ(guarded, std::vector<std::string>{"p1"});  // box is a container, wide no repository
  EXPECT_EQ(refreshed, (std::vector<std::string>{"p1", "p3"}));
  // The start-up render and the sync pass render for the same agents.
  EXPECT_EQ(contexts, (std::vector<std::string>{"__universal__", "__universal__"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ledger-changed");
  EXPECT_TRUE(events[0].second.is_null());
  EXPECT_TRUE(store::read_snapshot_cache());  // this emission leaves the cache alone
  store::invalidate_snapshot_cache();
}

TEST_F(BackgroundJobsTest, AFailureInAPassIsRecordedAndThePassGoesOn) {
  struct Failing : Subsystems {
    using Subsystems::Subsystems;
    void sync_agent_context(const std::vector<std::string>&) const override {
      throw std::runtime_error("context folder vanished");
    }
    void write_todo_inbox(const std::string& project,
                          const std::vector<work::Todo>&) const override {
      rendered.push_back(project);
      if (project == "box") throw 42;
    }
    mutable std::vector<std::string> rendered;
  } s(writer_);
  const std::vector<std::string>& rendered = s.rendered;
  sync_pass(s);
  EXPECT_EQ(rendered, (std::vector<std::string>{"app", "box", "wide"}));

  const std::string log = testing::read_text(home_.path() / ".ostrand/logs/crash.log");
  EXPECT_NE(log.find("] panic context folder vanished @ "), std::string::npos) << log;
  EXPECT_NE(log.find("background_jobs.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("] panic 未知 panic 载荷 @ "), std::string::npos) << log;
}

}  // namespace
}  // namespace palimar::app

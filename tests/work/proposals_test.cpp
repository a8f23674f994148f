#include "work/proposals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.h"
#include "common/time.h"
#include "git/guard_hooks.h"
#include "git/repo_status.h"
#include "store/config.h"
#include "support/git_repo_fixture.h"
#include "work/controlled_commit.h"
#include "work/dispatch.h"
#include "work/proposal_decisions.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::TestDispatch;
using testing::WorkTest;
namespace fs = std::filesystem;
using palimar::testing::git_in;
using palimar::testing::write_text;

class ProposalTest : public WorkTest {
 protected:
  void SetUp() override {
    WorkTest::SetUp();
    fs::create_directories(home_.data_dir() / "proposals");
    palimar::testing::make_git_repo(app_dir_);
    git_in(app_dir_, {"config", "user.name", "Test"});
    git_in(app_dir_, {"config", "user.email", "test@example.invalid"});
    git::forget_all_repo_statuses();
  }
  void proposal(const std::string& id, const std::string& files_json, const std::string& scale,
                const std::string& at = "2025-01-01T10:00:00+08:00",
                const std::string& project = "app", const std::string& extra = "") {
    line(R"({"id":")" + id + R"(","type":"commit_proposal","timestamp":")" + at +
         R"(","project":")" + project + R"(","agent":"codex","summary":"sum )" + id +
         R"(","message":"feat: )" + id + R"(","filesTouched":)" + files_json +
         (scale.empty() ? "" : R"(,"changeScale":)" + scale) + extra + "}");
  }
  std::vector<Proposal> derived() {
    return derive_proposals(store::load_projects(), *store::read_ledger(), store::load_config());
  }
  Proposal get(const std::string& id) {
    for (const auto& p : derived())
      if (p.id == "prop-" + id) return p;
    throw std::runtime_error("no proposal " + id);
  }
  Result<CommitOutcome> approve(const std::string& id) {
    return decide_proposal("prop-" + id, "approve", std::nullopt);
  }
  std::string staged() { return git_in(app_dir_, {"diff", "--cached", "--name-only"}); }
};

TEST_F(ProposalTest, ThresholdsDecideAtTheirBoundaries) {
  const store::Config c;  // 30/3 auto, 150/10 split
  struct Case {
    int64_t lines, files;
    const char* want;
  } cases[] = {{30, 3, "auto"},      {31, 3, "confirm"}, {30, 4, "confirm"},
               {150, 10, "confirm"}, {151, 1, "block"},  {1, 11, "block"}};
  for (const auto& k : cases)
    EXPECT_EQ(classify_proposal(k.lines, k.files, true, c), k.want) << k.lines << "/" << k.files;
  EXPECT_EQ(classify_proposal(0, 1, false, c), "confirm");

  proposal("a", R"(["1","2","3","4","5"])", R"({"lines":10,"files":0})",
           "2025-01-01T09:00:00+08:00");
  proposal("b", R"(["x"])", "", "2025-01-01T10:00:00+08:00", "  ");
  proposal("c", R"([])", "{}", "2025-01-01T08:00:00+08:00", "app", R"(,"trusted":false)");
  proposal("d", R"([])", "{}", "2025-01-01T08:00:00+08:00", "app", R"(,"trusted":"false")");
  line(
      R"({"id":"e","type":"commit_proposal","project":"web","summary":"only summary","timestamp":"1"})");
  const auto list = derived();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "prop-b");  // ten o'clock before nine
  EXPECT_EQ(list[0].project_path, "");
  EXPECT_EQ(list[0].decision, "confirm");
  EXPECT_EQ(list[1].files, 5);
  EXPECT_EQ(list[1].decision, "confirm");
  EXPECT_EQ(list[1].project_path, app_dir_.string());
  EXPECT_EQ(list[3].message, "only summary");
  EXPECT_EQ(list[3].status, "pending");
}

TEST_F(ProposalTest, DecisionsSurviveConcurrentWritersAndADamagedFileIsKept) {
  write_text(proposal_state_path(), "{broken");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        (void)record_proposal_decision("prop-" + std::to_string(t * 10 + i),
                                       {"rejected", "x", "", "n"});
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_proposal_states().size(), 40u);
  bool kept = false;
  for (const auto& e : fs::directory_iterator(proposal_state_path().parent_path()))
    kept |= e.path().filename().string().rfind("state.broken-", 0) == 0;
  EXPECT_TRUE(kept);
  write_text(proposal_state_path(),
             R"({"prop-a":{"status":"split","decidedAt":"","commitHash":""}})");
  EXPECT_TRUE(load_proposal_states().empty());
}

TEST_F(ProposalTest, ApprovalCommitsOnlyTheListedFiles) {
  write_text(app_dir_ / "src/one.txt", "one\n");
  write_text(app_dir_ / "other.txt", "not listed\n");
  proposal("p", R"(["src/one.txt"])", R"({"lines":1,"files":1})");
  auto outcome = decide_proposal("prop-p", "approve", std::string("  "));
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string hash = git_in(app_dir_, {"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(outcome->message,
            "已受控提交 " + hash.substr(0, hash.find('\n')) + "（1 行 / 1 文件）");
  EXPECT_EQ(git_in(app_dir_, {"show", "--name-only", "--format=%s", "HEAD"}),
            "feat: p\n\nsrc/one.txt\n");
  EXPECT_NE(git_in(app_dir_, {"status", "--porcelain"}).find("?? other.txt"), std::string::npos);
  const auto& last = store::read_ledger()->back();
  EXPECT_EQ(last.kind, "commit_result");
  EXPECT_EQ(last.files_touched, std::vector<std::string>{"src/one.txt"});
  EXPECT_EQ(last.version_tag, outcome->commit_hash);
  EXPECT_EQ(get("p").status, "executed");
  EXPECT_EQ(get("p").note, "已提交 1 行 / 1 文件");
  EXPECT_EQ(approve("p").error(), "该建议已执行");
}

TEST_F(ProposalTest, PathsOutsideTheProjectOrThatReadAsOptionsAreRefused) {
  const fs::path outside = home_.path() / "outside.txt";
  write_text(outside, "x\n");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"..", "提交建议路径越出项目目录：.."},
      {"src/../../x", "提交建议路径越出项目目录：src/../../x"},
      {outside.string(), "提交建议路径越出项目目录：" + outside.string()},
      {" -x", "提交建议包含非法路径： -x"},
      {"--all", "提交建议包含非法路径：--all"},
      {"   ", "提交建议包含非法路径：   "},
      {".", "提交建议包含非法路径：."},
      {"src/..", "提交建议包含非法路径：src/.."},
  };
  for (const auto& c : cases) {
    auto r = checked_commit_path(app_dir_.string(), c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_EQ(*checked_commit_path(app_dir_.string(), "a\\b.txt"), "a/b.txt");

  // "*" is a file name, never a pattern: with an untracked file beside it nothing is staged.
  write_text(app_dir_ / "stray.txt", "x\n");
  proposal("star", R"(["*"])", R"({"lines":1,"files":1})");
  EXPECT_EQ(approve("star").error(), "暂存变更失败：fatal: pathspec '*' did not match any files");
  EXPECT_EQ(staged(), "");
}

TEST_F(ProposalTest, RefusalsLeaveTheIndexAsTheUserHadIt) {
  proposal("block", R"(["a"])", R"({"lines":151,"files":1})");
  EXPECT_EQ(approve("block").error(),
            "变更规模超出阈值（151 行 / 1 文件），已被阈值引擎阻断。请拆分后重新提交建议。");

  write_text(app_dir_ / "mine.txt", "staged by me\n");
  git_in(app_dir_, {"add", "mine.txt"});
  write_text(app_dir_ / "a.txt", "a\n");
  proposal("a", R"(["a.txt"])", R"({"lines":1,"files":1})");
  EXPECT_EQ(approve("a").error(),
            "暂存区已有其他改动。请先提交或取消暂存，再审批这条建议，避免把无关文件混进提交。");
  EXPECT_EQ(staged(), "mine.txt\n");
  git_in(app_dir_, {"reset", "-q"});

  proposal("none", "[]", R"({"lines":1,"files":1})");
  EXPECT_EQ(approve("none").error(), "提交建议没有文件列表，已拒绝暂存（不会退回 git add -A）。");

  std::string big;
  for (int i = 0; i < 151; ++i) big += "line\n";
  write_text(app_dir_ / "big.txt", big);
  proposal("big", R"(["big.txt"])", R"({"lines":1,"files":1})");
  EXPECT_EQ(approve("big").error(),
            "实际暂存规模 151 行 / 1 文件，超过拆分阈值（150 行 / 10 文件），已阻断。");
  EXPECT_EQ(staged(), "");

  // In auto mode 31 staged lines go back to the user with a note.
  write_text(app_dir_ / "big.txt", big.substr(0, 31 * 5));
  store::Project project = *store::find_project("p-app");
  auto r = run_controlled_commit(project, get("big"), store::load_config(), std::nullopt, true);
  EXPECT_EQ(r.error(), "实际规模 31 行 / 1 文件，超出自动阈值，已转为人工确认");
  EXPECT_EQ(get("big").status, "pending");
  EXPECT_EQ(get("big").note, r.error());
  EXPECT_EQ(staged(), "");
}

TEST_F(ProposalTest, APrivateKeyIsRecordedAsASecurityEventAndIsUnstagedAgain) {
  write_text(app_dir_ / "id_key.pem",
             "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
             "-----END OPENSSH PRIVATE KEY-----\n");
  proposal("k", R"(["id_key.pem"])", R"({"lines":3,"files":1})");
  auto r = approve("k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("提交前敏感扫描命中 ", 0), 0u) << r.error();
  const auto& event = store::read_ledger()->back();
  EXPECT_EQ(event.kind, "security_event");
  EXPECT_EQ(event.summary, "提交被安全扫描阻断");
  EXPECT_EQ(event.content, r.error());
  EXPECT_EQ(get("k").status, "pending");
  // Nothing the run staged is left behind to stop the next approval.
  EXPECT_EQ(staged(), "");
}

// The repository's own pre-commit hook, chained behind the guard, gets as long as it
// needs; when it refuses, the index is as the user had it before the approval.
TEST_F(ProposalTest, ASlowChainedHookCommitsAndAFailingOneLeavesTheIndexAsItWas) {
  const fs::path hook = app_dir_ / ".git/hooks/pre-commit";
  write_text(hook, "#!/bin/sh\nsleep 35\n[ ! -e \"$(git rev-parse --show-toplevel)/refuse\" ]\n");
  fs::permissions(hook, fs::perms(0755));
  ASSERT_TRUE(git::install_git_guard(*store::find_project("p-app")));

  write_text(app_dir_ / "slow.txt", "slow\n");
  proposal("slow", R"(["slow.txt"])", R"({"lines":1,"files":1})");
  auto made = approve("slow");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(git_in(app_dir_, {"show", "--name-only", "--format=%s", "HEAD"}),
            "feat: slow\n\nslow.txt\n");

  const fs::path chained = app_dir_ / ".git/hooks/pre-commit.ostrand-backup";
  write_text(chained, "#!/bin/sh\necho 'tests failed' >&2\nexit 1\n");
  fs::permissions(chained, fs::perms(0755));
  write_text(app_dir_ / "next.txt", "next\n");
  write_text(app_dir_ / "slow.txt", "changed\n");
  proposal("fail", R"(["next.txt","slow.txt"])", R"({"lines":2,"files":2})");
  const std::string head = git_in(app_dir_, {"rev-parse", "HEAD"});
  auto refused = approve("fail");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "提交失败：tests failed");
  EXPECT_EQ(git_in(app_dir_, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(git_in(app_dir_, {"status", "--porcelain"}), " M slow.txt\n?? next.txt\n");

  // So the next approval is not stopped by a staged change that is not the user's.
  proposal("again", R"(["next.txt"])", R"({"lines":1,"files":1})");
  fs::remove(chained);
  auto again = approve("again");
  ASSERT_TRUE(again) << again.error();
}

// The committed README's object is gone, so its staged diff cannot be read: the scan saw
// nothing, which is neither a pass nor "0 findings".
TEST_F(ProposalTest, AScanThatCouldNotReadTheChangeRefusesAndSaysWhy) {
  const std::string blob = git_in(app_dir_, {"rev-parse", "HEAD:README.md"});
  ASSERT_EQ(blob.size(), 41u);
  fs::remove(app_dir_ / ".git/objects" / blob.substr(0, 2) / blob.substr(2, 38));
  write_text(app_dir_ / "README.md", "changed\n");
  proposal("r", R"(["README.md"])", R"({"lines":1,"files":1})");
  auto r = approve("r");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("提交前敏感扫描未能完成（git diff 失败：", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("命中 0 处"), std::string::npos);
  EXPECT_TRUE(r.error().ends_with("），已阻止提交。")) << r.error();
  const auto& event = store::read_ledger()->back();
  EXPECT_EQ(event.kind, "security_event");
  EXPECT_EQ(event.summary, "提交前敏感扫描未能完成");
  EXPECT_EQ(get("r").status, "pending");
  EXPECT_EQ(get("r").note, r.error());
  EXPECT_EQ(staged(), "");
}

TEST_F(ProposalTest, TheHourlyRateCountsCommitsUpToButNotAt3600Seconds) {
  const auto now = std::chrono::system_clock::now();
  auto clock = std::make_shared<common::ManualClock>(now);
  common::set_clock(clock);
  for (int i = 0; i < 5; ++i)
    line(R"({"type":"commit_result","project":"other","timestamp":")" +
         common::format_rfc3339_utc(now - std::chrono::minutes(10)) + "\"}");
  line(R"({"type":"commit_result","project":"other","timestamp":")" +
       common::format_rfc3339_utc(now - std::chrono::milliseconds(3599500)) + "\"}");
  write_text(app_dir_ / "a.txt", "a\n");
  proposal("a", R"(["a.txt"])", R"({"lines":1,"files":1})");
  EXPECT_EQ(approve("a").error(), "已触发频率上限（每小时最多 6 次提交），请稍后再试。");
  clock->advance(std::chrono::milliseconds(500));  // the oldest is now exactly 3600 s old
  auto ok = approve("a");
  EXPECT_TRUE(ok) << ok.error();

  store::Config config = store::load_config();
  config.max_commits_per_hour = -1;
  ASSERT_TRUE(store::save_config(config));
  write_text(app_dir_ / "b.txt", "b\n");
  proposal("b", R"(["b.txt"])", R"({"lines":1,"files":1})");
  EXPECT_TRUE(approve("b"));
  common::set_clock(std::make_shared<common::SystemClock>());
}

TEST_F(ProposalTest, SplitRejectAndSupersededRejections) {
  proposal("one", R"(["a","b"])", R"({"lines":1,"files":2})", "2025-01-01T01:00:00Z");
  proposal("two", "[]", R"({"lines":1,"files":2})", "2025-01-01T02:00:00Z");
  proposal("three", "[]", R"({"lines":1,"files":2})", "2025-01-01T03:00:00Z");
  proposal("w", "[]", R"({"lines":1,"files":2})", "2025-01-01T00:00:00Z", "web");
  EXPECT_EQ(decide_proposal("prop-one", "Approve", std::nullopt).error(), "未知操作");
  EXPECT_EQ(decide_proposal("prop-zz", "reject", std::nullopt).error(), "提交建议不存在");
  EXPECT_EQ(decide_proposal("prop-one", "split", std::nullopt)->message,
            "已标记为待拆分。建议按文件/功能分组提交：a、b");
  EXPECT_EQ(decide_proposal("prop-two", "split", std::nullopt)->message,
            "已标记为待拆分。建议按文件/功能分组提交：按功能点拆分为多个单一意图的提交");
  ASSERT_TRUE(decide_proposal("prop-one", "reject", std::nullopt));
  EXPECT_EQ(get("one").status, "rejected");
  ASSERT_TRUE(record_proposal_decision("prop-two", {"pending", "", "", ""}));
  ASSERT_TRUE(record_proposal_decision("prop-one", {"pending", "", "", ""}));
  EXPECT_EQ(*reject_superseded_proposals(), 2u);
  EXPECT_EQ(get("three").status, "pending");
  EXPECT_EQ(get("two").note, "已被更新的同项目建议取代");
  EXPECT_EQ(get("w").status, "pending");
  EXPECT_EQ(*reject_superseded_proposals(), 0u);
}

TEST_F(ProposalTest, SendingToTheAgentCreatesATodoAndMarksTheProposalSplit) {
  proposal("big", R"(["a","b"])", R"({"lines":400,"files":2})");
  TestDispatch hooks;
  std::string clip;
  hooks.on_copy = [&](const std::string& t) { clip = t; };
  TodoRuns runs;
  struct Silent final : RunReports {
    void emit(std::string_view, const OrderedJson&) const override {}
    void notify(const std::string&, const std::string&) const override {}
  };
  const SharedRunReports emit = std::make_shared<Silent>();
  EXPECT_EQ(send_proposal_to_agent("prop-none", std::nullopt, runs, emit, hooks).error(),
            "提交建议不存在");
  auto out = send_proposal_to_agent("prop-big", std::string("   "), runs, emit, hooks);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->message.find("」处理。"), std::string::npos);
  EXPECT_NE(out->message.find("交给「项目 Agent」"), std::string::npos);
  const auto& todo = store::read_ledger()->back();
  EXPECT_EQ(todo.kind, "todo");
  EXPECT_EQ(todo.project, "app");
  EXPECT_EQ(
      todo.summary,
      "处理提交建议「feat: big」：sum big。要求：这次改动 400 行 / 2 文件，超过拆分阈值（150 行 / "
      "10 "
      "文件）。请按功能或目录拆成多个单一意图的小提交，每次不超过 150 行、10 文件；不要 push。 "
      "完成后回写 todo done；不要自行 push。");
  EXPECT_EQ(get("big").status, "split");
  EXPECT_NE(clip.find("todo:" + todo.id), std::string::npos);
}

}  // namespace
}  // namespace palimar::work

// The session readers against the files the agents' own current programs write: Codex
// (its index or state database, its rollouts and token lines) and OpenCode (its
// database), each run once offline against the model stand-in in a fresh profile. What
// the reader lists must be the session just run, in the folder it ran in, with the
// message as typed in its transcript.
#include <gtest/gtest.h>

#if __has_include("realcli/real_cli.h")

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/global_search.h"
#include "agents/sessions_sources.h"
#include "agents/transcript_reader.h"
#include "realcli/real_cli.h"
#include "support/session_search_sources.h"

namespace palimar {
namespace {

namespace fs = std::filesystem;

const std::string kAsk = "Rename the checkout button, please";

// Runs one agent program in `dir` and answers its output for the failure message.
std::string run_agent(const fs::path& prefix, std::vector<std::string> argv, const fs::path& dir,
                      bool& ok) {
  platform::ProcessOptions o;
  argv[0] = (prefix / "bin" / argv[0]).string();
  o.argv = std::move(argv);
  o.cwd = dir;
  // OpenCode takes its working folder from PWD, not from the process's own folder.
  o.env = {{"PWD", dir.string()}};
  o.timeout = std::chrono::minutes(3);
  o.new_session = true;
  auto r = platform::run_process(o);
  ok = r && r->succeeded();
  return r ? r->out + "\n" + r->err : r.error();
}

std::vector<std::string> texts(const agents::AgentSession& s) {
  std::vector<std::string> out;
  for (const auto& m : agents::read_agent_transcript(s, 40)) out.push_back(m.role + ": " + m.text);
  return out;
}

std::string listed(const std::vector<agents::AgentSession>& list) {
  std::string out;
  for (const auto& s : list)
    out += s.agent_id + " " + s.id + " cwd=" + s.cwd + " source=" + s.source +
           " tokens=" + std::to_string(s.tokens) + "\n";
  return out;
}

const agents::AgentSession* in_folder(const std::vector<agents::AgentSession>& list,
                                      const fs::path& dir) {
  for (const auto& s : list) {
    std::error_code ec;
    if (!s.cwd.empty() && fs::equivalent(s.cwd, dir, ec)) return &s;
  }
  return nullptr;
}

class RealCliSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    prefix_ = testing::install_real_clis(why);
    if (!prefix_) GTEST_SKIP() << why;
    profile_ = std::make_unique<testing::RealCliProfile>(*prefix_, model_);
    project_ = profile_->home() / "work" / "shop";
    fs::create_directories(project_);
  }
  std::optional<fs::path> prefix_;
  testing::ModelStandIn model_;
  std::unique_ptr<testing::RealCliProfile> profile_;
  fs::path project_;
};

TEST_F(RealCliSessions, CodexSessionIsListedWithItsFolderTranscriptAndTokens) {
  bool ok = false;
  const std::string out =
      run_agent(*prefix_, {"codex", "exec", "--skip-git-repo-check", kAsk}, project_, ok);
  ASSERT_TRUE(ok) << out;
  std::vector<agents::AgentSession> list;
  agents::read_codex_sessions(list);
  const agents::AgentSession* s = in_folder(list, project_);
  ASSERT_NE(s, nullptr) << listed(list) << out;
  EXPECT_EQ(s->agent_id, "codex");
  const auto said = texts(*s);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& t) {
    return t == "user: " + kAsk;
  })) << ::testing::PrintToString(said);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& t) {
    return t == "assistant: " + model_.reply();
  })) << ::testing::PrintToString(said);
  // The stand-in reports the usage of every answer; the rollout's token lines carry it.
  EXPECT_GT(s->tokens, 0) << "source " << s->source;
  // What was said is found by the global search.
  const testing::SessionSearchSources sources(list);
  // The thread's title is the first message, so the title pass finds it too.
  const auto hits = agents::search_workspace("checkout button", 40, sources);
  EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const agents::SearchHit& h) {
    return h.session_id == s->id && h.title.starts_with(s->title + " · …");
  })) << hits.size();
}

TEST_F(RealCliSessions, OpenCodeSessionIsListedWithItsFolderAndTranscript) {
  bool ok = false;
  const std::string out = run_agent(*prefix_, {"opencode", "run", kAsk}, project_, ok);
  ASSERT_TRUE(ok) << out;
  std::vector<agents::AgentSession> list;
  agents::read_zcode_opencode_sessions(list);
  const agents::AgentSession* s = in_folder(list, project_);
  ASSERT_NE(s, nullptr) << listed(list) << out;
  EXPECT_EQ(s->agent_id, "opencode");
  EXPECT_GE(s->message_count, 2u);
  // `opencode run` keeps the message it was given between double quotes.
  const auto said = texts(*s);
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& t) {
    return t.starts_with("user: ") && t.find(kAsk) != std::string::npos;
  })) << ::testing::PrintToString(said);
  EXPECT_GT(s->tokens, 0);
}

}  // namespace
}  // namespace palimar

#else

TEST(RealCliSessions, NeedsTheRealProgramsInstaller) {
  GTEST_SKIP() << "tests/realcli/real_cli.h (the installer of the agents' programs) is not in "
                  "this tree";
}

#endif

// One-shot turns against the fake agent on PATH: the command line per agent, what the
// agent is given, the events its output becomes, and every way a run ends.
#include <signal.h>

#include <fstream>
#include <thread>

#include "chat/chat_fixture.h"
#include "chat/oneshot_turn.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
using namespace std::chrono_literals;

class OneShot : public ChatFixture {};

std::vector<std::string> args_after_program(const Json& record) {
  std::vector<std::string> a = record["argv"].get<std::vector<std::string>>();
  a.erase(a.begin());
  return a;
}

TEST_F(OneShot, CommandLinePerAgentSessionModeAndModel) {
  struct Case {
    std::string agent;
    std::string session;  // blank: a new session
    bool read_only;
    std::string model;
    std::vector<std::string> expected;  // "{S}" the run's session id, "{W}" the folder
    std::string stdin_text;
  };
  const std::vector<Case> cases = {
      {"codex",
       "S1",
       true,
       "gpt-x",
       {"exec", "--json", "--skip-git-repo-check", "-s", "read-only", "-C", "{W}", "--model",
        "gpt-x", "resume", "S1", "-"},
       "hi"},
      {"codex",
       "",
       false,
       "",
       {"exec", "--json", "--skip-git-repo-check", "-s", "workspace-write", "-C", "{W}", "-"},
       "hi"},
      {"claude-code",
       "",
       false,
       "",
       {"-p", "--session-id", "{S}", "--output-format", "stream-json", "--verbose",
        "--include-partial-messages", "--permission-mode", "acceptEdits"},
       "hi"},
      {"claude-code",
       "c-2",
       true,
       "opus",
       {"-p", "--resume", "c-2", "--output-format", "stream-json", "--verbose",
        "--include-partial-messages", "--permission-mode", "plan", "--model", "opus"},
       "hi"},
      // opencode run takes the message on standard input too (tests/realcli shows why).
      {"opencode", "", false, "", {"run", "--format", "json", "--auto"}, "hi"},
      {"opencode",
       "ses_1",
       true,
       "m/x",
       {"run", "--format", "json", "--session", "ses_1", "--model", "m/x", "--agent", "plan"},
       "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.session);
    chat::remember_session_model(c.agent, c.session, c.model);
    scenario({"out {\"type\":\"text\",\"part\":{\"text\":\"ok\"}}"});
    auto events = run(c.agent, c.session, "hi", c.read_only);
    ASSERT_FALSE(events.empty());
    const Json rec = record();
    std::vector<std::string> expected;
    for (auto a : c.expected) {
      if (a == "{S}") a = events.back()["sessionId"].get<std::string>();
      if (a == "{W}") a = work_.string();
      expected.push_back(a);
    }
    EXPECT_EQ(args_after_program(rec), expected);
    EXPECT_EQ(rec["stdin"], c.stdin_text);
    EXPECT_EQ(rec["cwd"], work_.string());
  }
}

TEST_F(OneShot, CopilotPassesThePromptAndReadsItsUsageFile) {
  scenario({"out Hello there", "out ", "out Total usage: 3 requests", "out not part of the reply",
            "usage {\"lastCallInputTokens\":12,\"lastCallOutputTokens\":4}"});
  auto events = run("copilot-cli", "cp-1", "hi");
  const auto args = args_after_program(record());
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"-p", "hi", "--resume=cp-1", "--allow-all-tools"}));
  EXPECT_EQ(args[4], "--usage-output-file");
  EXPECT_FALSE(std::filesystem::exists(args[5]));  // deleted after the run
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"delta", "final", "done"}));
  EXPECT_EQ(events[1]["text"], "Hello there");
  EXPECT_EQ(events[1]["inputTokens"], 12);
  EXPECT_EQ(events[1]["outputTokens"], 4);
}

TEST_F(OneShot, ClaudeStreamBecomesDeltasThenFinalWithUsage) {
  scenario({
      R"(out {"type":"system","subtype":"init","session_id":"real-1"})",
      R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel"}}})",
      R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"lo"}}})",
      R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Hello"},{"type":"tool_use","name":"Bash","input":{"command":"ls -la\nrm x"}}]}})",
      R"(out {"type":"result","session_id":"real-1","total_cost_usd":0.25,"usage":{"input_tokens":3,"cache_creation_input_tokens":4,"cache_read_input_tokens":5,"output_tokens":9},"result":"Hello"})",
  });
  auto events = run("claude-code", "", "hi");
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"delta", "delta", "tool", "final", "done"}));
  EXPECT_EQ(events[2]["text"], "Bash · ls -la");
  EXPECT_EQ(events[3]["text"], "Hello");
  EXPECT_EQ(events[3]["sessionId"], "real-1");
  EXPECT_EQ(events[3]["inputTokens"], 12);
  EXPECT_EQ(events[3]["costUsd"], 0.25);
  // The payload's keys in the record's order.
  std::vector<std::string> keys;
  for (auto it = events[3].begin(); it != events[3].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"runId", "kind", "text", "sessionId", "costUsd",
                                            "inputTokens", "outputTokens"}));
  EXPECT_FALSE(chat::is_session_busy(state_, "claude-code", events[0]["sessionId"]));
}

TEST_F(OneShot, OutputThatIsNoReply) {
  struct Case {
    std::vector<std::string> lines;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"err   model refused  ", "exit 3"}, "model refused"},
      {{"exit 0"}, "Agent 没有返回任何内容"},
      // Invalid UTF-8 and an endless line are skipped, not fatal.
      {{"raw 7b22ff0a", "big 20000000",
        R"(out {"type":"item.completed","item":{"type":"agent_message","text":"after"}})"},
       ""},
  };
  for (const auto& c : cases) {
    scenario(c.lines);
    auto events = run("codex", "S", "hi");
    if (c.error.empty()) {
      EXPECT_EQ(kinds(events), (std::vector<std::string>{"delta", "final", "done"}));
      EXPECT_EQ(events[1]["text"], "after");
    } else {
      EXPECT_EQ(kinds(events), (std::vector<std::string>{"error", "done"}));
      EXPECT_EQ(events[0]["text"], c.error);
    }
  }
}

TEST_F(OneShot, StopEndsTheWholeTreeBehindTheAgent) {
  scenario({R"(out {"type":"item.completed","item":{"type":"agent_message","text":"partial"}})",
            "grandchild 30000", "sleep 30000"});
  auto id = chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "hi", false, false);
  ASSERT_TRUE(id.ok());
  // Wait for the reply to start, then stop.
  for (int i = 0; i < 400 && events_of(*id).empty(); ++i) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 400 && !std::filesystem::exists(record_path().string() + ".grandchild"); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(chat::chat_runs_json(state_).size(), 1u);
  EXPECT_EQ(chat::chat_runs_json(state_)[0]["text"], "partial");
  chat::stop_session_chat(state_, *id);
  EXPECT_EQ(chat::chat_runs_json(state_).size(), 0u);
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  EXPECT_EQ(kinds(events_of(*id)), (std::vector<std::string>{"delta", "final", "done"}));
  std::ifstream gc(record_path().string() + ".grandchild");
  pid_t grandchild = 0;
  gc >> grandchild;
  ASSERT_GT(grandchild, 0);
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(s.empty() || s[s.rfind(')') + 2] == 'Z') << s;
  EXPECT_FALSE(chat::is_session_busy(state_, "codex", "S"));
}

TEST_F(OneShot, StopRightAfterTheSendIsHonouredWhateverItMeets) {
  scenario({"sleep 30000"});
  const auto started = std::chrono::steady_clock::now();
  auto id = chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "hi", false, false);
  ASSERT_TRUE(id.ok());
  chat::stop_session_chat(state_, *id);  // before or after the child is registered
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(kinds(events_of(*id)), (std::vector<std::string>{"done"}));
  EXPECT_FALSE(chat::is_session_busy(state_, "codex", "S"));
  EXPECT_EQ(chat::chat_runs_json(state_).size(), 0u);
}

TEST_F(OneShot, ATurnThatOutlivesItsOwnerKeepsItsStateAndReportsNowhere) {
  // The agent answers after its owner has closed the sink and let go of the state: the
  // sink hears nothing more, and the state the turn writes to lives until the turn ends.
  scenario({"sleep 400",
            R"(out {"type":"item.completed","item":{"type":"agent_message","text":"late"}})"});
  auto state = std::make_shared<chat::ChatState>();
  state->set_timings(state_.timings());
  app::RecordingAppHandle sink;
  auto id = chat::start_chat_run(*state, &sink, "codex", "S", work_.string(), "hi", false, false);
  ASSERT_TRUE(id.ok()) << id.error();
  state->close_sink();
  const size_t heard = sink.events().size();
  std::weak_ptr<chat::ChatState> held = state;
  state.reset();
  for (int i = 0; i < 1000 && !held.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(held.expired()) << "the turn ends and lets go of its state";
  EXPECT_EQ(sink.events().size(), heard);
}

TEST_F(OneShot, NpmLauncherAgentIsStoppedWithTheChildItStarted) {
  // ~/.npm-global/bin/claude -> a script under node_modules that starts the "native"
  // agent and waits for it, as npm wrappers do.
  namespace fs = std::filesystem;
  const fs::path prefix = home_.path() / ".npm-global";
  const fs::path script = prefix / "lib" / "node_modules" / "claude-code" / "cli";
  fs::create_directories(script.parent_path());
  // Paths quoted: the temp folder's may hold a space.
  std::ofstream(script) << "#!/bin/sh\n\"" << palimar::testing::fake_agent_binary().string()
                        << "\" \"$@\" &\necho $! > \"" << record_path().string()
                        << ".native\"\nwait\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(prefix / "bin");
  fs::create_symlink(script, prefix / "bin" / "claude");
  env_.set("PATH", "/usr/bin:/bin");  // only the launcher can be found
  scenario(
      {R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}}})",
       "sleep 30000"});
  auto id =
      chat::start_chat_run(state_, &app_, "claude-code", "c", work_.string(), "hi", false, false);
  ASSERT_TRUE(id.ok());
  for (int i = 0; i < 1000 && events_of(*id).empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(events_of(*id).empty());
  std::ifstream native_pid(record_path().string() + ".native");
  pid_t native = 0;
  native_pid >> native;
  ASSERT_GT(native, 0);
  chat::stop_session_chat(state_, *id);
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  EXPECT_EQ(kinds(events_of(*id)), (std::vector<std::string>{"delta", "final", "done"}));
  std::ifstream stat("/proc/" + std::to_string(native) + "/stat");
  std::string st((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(st.empty() || st[st.rfind(')') + 2] == 'Z') << st;
}

TEST_F(OneShot, AGrandchildHoldingTheOutputDoesNotHoldTheRun) {
  scenario({R"(out {"type":"item.completed","item":{"type":"agent_message","text":"done"}})",
            "grandchild 30000", "exit 0"});
  const auto started = std::chrono::steady_clock::now();
  auto events = run("codex", "S", "hi");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"delta", "final", "done"}));
}

TEST_F(OneShot, SilenceWatchdogAndStepGuard) {
  auto t = state_.timings();
  t.silence_limit = 150ms;
  state_.set_timings(t);
  // Lines without the activity words do not postpone the watchdog.
  scenario({R"(out {"type":"noise"})", "sleep 100", R"(out {"type":"noise"})", "sleep 30000"});
  auto silent = run("codex", "S", "hi");
  EXPECT_EQ(kinds(silent), (std::vector<std::string>{"error", "done"}));
  EXPECT_NE(silent[0]["text"].get<std::string>().find("分钟没有任何输出"), std::string::npos);

  std::vector<std::string> steps;
  for (int i = 0; i < 20; ++i) steps.push_back(R"(out {"type":"step_start"})");
  steps.push_back(R"(out {"type":"text","part":{"text":"x"}})");
  for (int i = 0; i < 21; ++i) steps.push_back(R"(out {"type":"step_start"})");
  steps.push_back("sleep 30000");
  scenario(steps);
  auto guarded = run("opencode", "ses", "hi");
  EXPECT_EQ(kinds(guarded), (std::vector<std::string>{"delta", "final", "error", "done"}));
  EXPECT_EQ(guarded[2]["text"], "Agent 连续多步没有返回任何内容，已自动终止。");
}

TEST_F(OneShot, CodexKeyReachesOnlyTheChildsEnvironment) {
  std::filesystem::create_directories(home_.path() / ".codex");
  std::ofstream(home_.path() / ".codex" / "auth.json")
      << R"({"OPENAI_API_KEY":"  ","CODEX_API_KEY":" sk-secret-123 "})";
  scenario({"err failed sk-none"});
  auto events = run("codex", "S", "hi");
  EXPECT_EQ(record()["env"]["OPENAI_API_KEY"], "sk-secret-123");
  for (const auto& e : app_.events()) {
    EXPECT_EQ(e.payload.dump().find("sk-secret-123"), std::string::npos);
  }
  // Not for the other agents.
  scenario({"exit 0"});
  run("claude-code", "c", "hi");
  EXPECT_FALSE(record()["env"].contains("OPENAI_API_KEY"));
}

TEST_F(OneShot, MissingProgramIsAnErrorEventAndReleasesTheSession) {
  env_.set("PATH", "/nonexistent");
  auto events = run("claude-code", "c", "hi");
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"error", "done"}));
  EXPECT_EQ(events[0]["text"], "没有找到 claude 命令，请先确认它已安装并在 PATH 里");
  EXPECT_FALSE(chat::is_session_busy(state_, "claude-code", "c"));
}

TEST_F(OneShot, PhoneRunIsBufferedAndMarkedFinished) {
  scenario({R"(out {"type":"item.completed","item":{"type":"agent_message","text":"hey"}})"});
  auto id = chat::start_chat_run(state_, nullptr, "codex", "S", work_.string(), "hi", false, true);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  auto polled = chat::poll_chat_events(state_, *id, 0, 0);
  EXPECT_TRUE(polled.finished);
  ASSERT_EQ(polled.events.size(), 3u);
  EXPECT_EQ(polled.events[2].kind, "done");
  EXPECT_EQ(chat::reply_preview(state_, *id), "");  // dropped after done
}

TEST_F(OneShot, TwoSendsToOneSessionAdmitOne) {
  scenario(
      {"sleep 300", R"(out {"type":"item.completed","item":{"type":"agent_message","text":"a"}})"});
  auto first =
      chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "one", false, false);
  auto second =
      chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "two", false, false);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "这个会话正在回复中，等它结束或先点停止");
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  auto third =
      chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "three", false, false);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->substr(third->find('-')), "-2");  // the refusal took no number
}

}  // namespace

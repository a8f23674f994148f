// Resident agent processes against the fake agent in its resident mode: the handshakes
// and turns byte for byte, reuse and its limits, and the ways a process ends.
#include <signal.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "chat/chat_fixture.h"
#include "chat/resident_session.h"
#include "chat/resident_turn.h"
#include "chat/session_models.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
using namespace std::chrono_literals;

// Unlike the dispatcher tests, these start real child processes and go through the public calls.
// Process ids are compared to tell a reused process from a new one, and to see that an ended one
// is really gone.
class Resident : public ChatFixture {
 protected:
  std::string w() const { return work_.string(); }
  // Returns as soon as the run is admitted, while its turn goes on in the background. The tests
  // use it to step in during a turn and then wait with wait_for_chat_turns.
  std::string run_async(const std::string& agent, const std::string& session,
                        const std::string& text, bool read_only = false) {
    auto id = chat::start_chat_run(state_, &app_, agent, session, w(), text, read_only, false);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : "";
  }
  std::vector<std::pair<std::string, std::string>> kind_text(
      const std::vector<OrderedJson>& events) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) out.emplace_back(e["kind"], e["text"]);
    return out;
  }
  // Signal 0 also succeeds for a child that has ended but was not yet collected, so the state in
  // /proc has to be read too; 'Z' counts as not alive.
  static bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string st((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may hold some itself, hence the search for the
    // last one. In "42 (a) b) Z 1" the state is two places after that last parenthesis. An empty
    // text means the process vanished between the two checks.
    return !st.empty() && st[st.rfind(')') + 2] != 'Z';
  }
  static bool gone_soon(pid_t pid) {
    // Waits up to 300 times 10 ms, about 3 seconds, and returns as soon as the process is gone.
    for (int i = 0; i < 300 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
    return !alive(pid);
  }
};

using KT = std::vector<std::pair<std::string, std::string>>;

// Each "on" line names a method, and the lines after it are played when that method arrives, with
// $ID standing for the id of the request. The turn also asks for an approval under an id of the
// agent's own, 77, and ends with an empty item list, so the final text can come from the deltas
// alone.
const std::vector<std::string> kCodex = {
    "on initialize",
    R"(send {"id":$ID,"result":{}})",
    "on thread/start",
    R"(send {"id":$ID,"result":{"thread":{"id":"T1"},"model":"gpt-x"}})",
    "on thread/resume",
    R"(send {"id":$ID,"result":{}})",
    "on turn/start",
    R"(send {"id":$ID,"result":{}})",
    R"(send {"id":77,"method":"item/commandExecution/requestApproval","params":{}})",
    R"(send {"method":"item/started","params":{"item":{"type":"commandExecution","command":"ls"}}})",
    R"(send {"method":"item/agentMessage/delta","params":{"delta":"he"}})",
    R"(send {"method":"item/agentMessage/delta","params":{"delta":"llo"}})",
    R"(send {"method":"turn/completed","params":{"turn":{"items":[]}}})",
};

TEST_F(Resident, CodexStartsAThreadThenResumesItOnTheSameProcess) {
  resident_script(kCodex);
  auto events = run("codex", "", "hi");
  // With no items in turn/completed, the reply is the streamed pieces joined: "he" + "llo".
  EXPECT_EQ(kind_text(events), (KT{{"tool", "运行 ls"},
                                   {"delta", "he"},
                                   {"delta", "llo"},
                                   {"final", "hello"},
                                   {"done", ""}}));
  EXPECT_EQ(events.back()["sessionId"], "T1");
  const std::string cwd = w();
  // Compared byte for byte. Our requests count 1, 2, 3, the notification has no id, and the answer
  // to the approval repeats the agent's 77 and declines. No model is named, since none was chosen
  // yet.
  EXPECT_EQ(
      written_lines(5),
      (std::vector<std::string>{
          R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"palimar","version":"0.13.6"}}})",
          R"({"jsonrpc":"2.0","method":"initialized","params":{}})",
          R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{"approvalPolicy":"never","cwd":")" +
              cwd + R"(","sandbox":"workspace-write"}})",
          R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{"input":[{"text":"hi","type":"text"}],"threadId":"T1"}})",
          R"({"id":77,"jsonrpc":"2.0","result":{"decision":"decline"}})",
      }));
  // Found again under the thread; the shared key of new sessions is gone.
  auto s = chat::find_resident_session(state_, "codex|T1");
  // The process was started without a session id. Leaving it under the empty one would hand the
  // next new chat a process already tied to T1.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(chat::find_resident_session(state_, "codex|"), nullptr);
  EXPECT_EQ(s->model, "gpt-x");
  // Noted so that the second run can be shown to use this very process.
  const pid_t pid = resident_record()["pid"];

  // Set while the process is already running, so the choice can take effect only through the next
  // turn/start.
  chat::remember_session_model("codex", "T1", "gpt-y");
  auto again = run("codex", "T1", "more");
  EXPECT_EQ(kind_text(again).back(), (std::pair<std::string, std::string>{"done", ""}));
  EXPECT_EQ(resident_record()["pid"], pid);
  auto lines = written_lines(8);
  ASSERT_GE(lines.size(), 8u);
  // The ids go on from 3, as one counter serves the life of the process. There is no second
  // initialize and no thread/start, and the remembered gpt-y now appears in turn/start.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 5, lines.begin() + 8),
      (std::vector<std::string>{
          R"({"id":4,"jsonrpc":"2.0","method":"thread/resume","params":{"threadId":"T1"}})",
          R"({"id":5,"jsonrpc":"2.0","method":"thread/resume","params":{"threadId":"T1"}})",
          R"({"id":6,"jsonrpc":"2.0","method":"turn/start","params":{"input":[{"text":"more","type":"text"}],"model":"gpt-y","threadId":"T1"}})",
      }));
}

TEST_F(Resident, AcpLoadFallsBackToANewSessionFoundUnderBothIds) {
  // Besides the failed load, the script tests the reader during the turn. After each of the
  // agent's two requests it waits for our answer; then it sends a line with a byte that is not
  // JSON, an answer to a request nobody made, and text with half a surrogate pair. None of these
  // may end or break the turn.
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{"protocolVersion":1}})",
      "on session/load",
      // History of the session being replayed belongs to no turn.
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"old"}}}})",
      R"(send {"id":$ID,"error":{"message":"no such session"}})",
      "on session/new",
      R"(send {"id":$ID,"result":{"sessionId":"B","configOptions":[{"id":"model","currentValue":"x/b","options":[{"value":"opencode/a"},{"value":"x/b","name":"B"}]}]}})",
      "on session/prompt",
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"hi "}}}})",
      R"(send {"id":$N,"method":"session/request_permission","params":{"options":[{"kind":"allow_always","optionId":"always"},{"kind":"allow_once","optionId":"once"}]}})",
      "await",
      R"(send {"id":$N,"method":"fs/read_text_file","params":{}})",
      "await",
      "raw ff0a",
      R"(send {"id":999,"result":{}})",
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"tool_call","title":"  Read a\r\nmore"}}})",
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"th\ud800ere"}}}})",
      R"(send {"id":$ID,"result":{"usage":{"inputTokens":10,"cachedReadTokens":5,"outputTokens":0}}})",
  });
  auto events = run("opencode", "A", "hi");
  // "old" is absent, although it arrived on the same channel: the load was still running and no
  // turn existed to take it. The tool label is the trimmed first line of its title.
  EXPECT_EQ(kind_text(events), (KT{{"delta", "hi "},
                                   {"tool", "Read a"},
                                   {"delta",
                                    "th\xEF\xBF\xBD"
                                    "ere"},
                                   {"final",
                                    "hi th\xEF\xBF\xBD"
                                    "ere"},
                                   {"done", ""}}));
  // The chat asked for A but learns B, the session that really holds the conversation.
  EXPECT_EQ(events.back()["sessionId"], "B");
  EXPECT_EQ(events.back()["inputTokens"], 15);
  const std::string cwd = w();
  // The load's failure is followed by session/new on the same process, and the prompt goes to B.
  // File access is declared as false at initialize, and the agent's attempt to read a file is
  // refused to match.
  EXPECT_EQ(
      written_lines(6),
      (std::vector<std::string>{
          R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"palimar","version":"0.13.6"},"protocolVersion":1}})",
          R"({"id":2,"jsonrpc":"2.0","method":"session/load","params":{"cwd":")" + cwd +
              R"(","mcpServers":[],"sessionId":"A"}})",
          R"({"id":3,"jsonrpc":"2.0","method":"session/new","params":{"cwd":")" + cwd +
              R"(","mcpServers":[]}})",
          R"({"id":4,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"hi","type":"text"}],"sessionId":"B"}})",
          R"({"id":1000,"jsonrpc":"2.0","result":{"outcome":{"optionId":"once","outcome":"selected"}}})",
          R"({"error":{"code":-32601,"message":"method not found"},"id":1001,"jsonrpc":"2.0"})",
      }));
  auto a = chat::find_resident_session(state_, "opencode|A");
  ASSERT_NE(a, nullptr);
  // Two keys lead to one process, so the old id in the chat and the new one from the agent both
  // keep working.
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|B"), a);

  // The model list and a switch go through the same process.
  auto models = chat::get_session_models(state_, "opencode", "A", w());
  ASSERT_TRUE(models.ok()) << models.error();
  // "current" is the label to show and "selected" the value to send. OpenCode's own model is moved
  // behind the other one and carries the warning about its limit.
  EXPECT_EQ(
      chat::session_model_options_json(*models).dump(),
      R"({"agentId":"opencode","current":"B","selected":"x/b","models":[{"value":"x/b","label":"B","description":""},{"value":"opencode/a","label":"opencode/a","description":"OpenCode 免费模型：额度受限时会返回 Free usage limit reached，无法回复"}],"note":"","editable":true})");
  // The script has no step for a switch, so this refusal comes from comparing with the known
  // options.
  EXPECT_EQ(chat::set_session_model(state_, "opencode", "A", w(), "y/z").error(),
            "该 Agent 不支持这个模型：y/z");
}

TEST_F(Resident, AcpModelSwitchIsSentAndRemembered) {
  // The new session names no options at first, so there is no list to refuse the choice by and the
  // switch is sent. The list arrives with the answer, and its current value is empty.
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on session/new",
      R"(send {"id":$ID,"result":{"sessionId":"N1"}})",
      "on session/set_config_option",
      R"(send {"id":$ID,"result":{"configOptions":[{"id":"model","currentValue":"","options":[{"value":"p/m"},{"value":"p/n"}]}]}})",
      "on session/prompt",
      R"(send {"id":$ID,"result":{}})",
  });
  auto o = chat::set_session_model(state_, "opencode", "", w(), " p/m ");
  ASSERT_TRUE(o.ok()) << o.error();
  // The chosen value is reported although the agent's answer left its current value blank, and the
  // spaces around it are gone.
  EXPECT_EQ(o->selected, "p/m");
  EXPECT_EQ(o->models.size(), 2u);
  auto lines = written_lines(3);
  ASSERT_EQ(lines.size(), 3u);
  // The trimmed value is what the agent receives, under the session id it gave itself.
  EXPECT_EQ(
      lines[2],
      R"({"id":3,"jsonrpc":"2.0","method":"session/set_config_option","params":{"configId":"model","sessionId":"N1","value":"p/m"}})");
  // Kept under the empty id, because the caller asked for a new session and does not know N1 yet.
  EXPECT_EQ(chat::remembered_session_model("opencode", ""), "p/m");
  // The new session's process serves the first message of a new chat in the same folder,
  // and no later one.
  auto s = chat::find_resident_session(state_, "opencode|");
  ASSERT_NE(s, nullptr);
  // Until its first message, the process stands under both the shared key for new sessions and its
  // own id.
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|N1"), s);
  auto events = run("opencode", "", "hi");
  // An answer without any text counts as an error, but the run still reports N1, so the chat can
  // go on in that session.
  EXPECT_EQ(kind_text(events), (KT{{"error", "Agent 没有返回任何内容"}, {"done", ""}}));
  EXPECT_EQ(events.back()["sessionId"], "N1");
  // The shared key is given up with the first message; a second new chat would otherwise continue
  // N1's conversation.
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|"), nullptr);
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|N1"), s);
  // The choice made for the new session now belongs to it.
  EXPECT_EQ(chat::remembered_session_model("opencode", "N1"), "p/m");
  // Moved and not copied, or the next new session would inherit a choice made for this one.
  EXPECT_EQ(chat::remembered_session_model("opencode", ""), std::nullopt);
}

TEST_F(Resident, LateAnswersAreDroppedAndTheEndOfOutputFailsWaitersAtOnce) {
  // "slow" answers after 300 ms against a limit of 100 ms, and "quit" ends the process without
  // answering.
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})", "on slow", "sleep 300",
                   R"(send {"id":$ID,"result":"late"})", "on fast",
                   R"(send {"id":$ID,"result":"ok"})", "on quit", "exit 0"});
  auto s = chat::ensure_resident_session(state_, &app_, "codex", "S", w(), false, false);
  ASSERT_TRUE(s.ok()) << s.error();
  auto slow = chat::rpc_request(**s, "slow", Json::object(), 100ms);
  EXPECT_EQ(slow.error(), "slow 超时");
  // The request that timed out took its entry out, so its answer will find no waiter when it
  // comes.
  EXPECT_TRUE((*s)->pending.empty());
  // Lets the late answer arrive before the next request is sent; "fast" must still get "ok" and
  // not "late".
  std::this_thread::sleep_for(300ms);
  auto fast = chat::rpc_request(**s, "fast", Json::object(), 2s);
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_EQ(*fast, "ok");

  const auto start = std::chrono::steady_clock::now();
  // The limit of 20 seconds is far above the 10 allowed below, so a waiter that merely sat out its
  // time would fail the test.
  auto quit = chat::rpc_request(**s, "quit", Json::object(), 20s);
  EXPECT_EQ(quit.error(), "quit 失败：常驻会话进程已退出");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The waiter is released as soon as the output ends; the session may leave the table a little
  // later, so this polls for up to 2 seconds.
  for (int i = 0; i < 200 && chat::find_resident_session(state_, "codex|S"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(chat::find_resident_session(state_, "codex|S"), nullptr);
  // A request made after the exit fails with the same words as one that was waiting when it
  // happened.
  EXPECT_EQ(chat::rpc_request(**s, "fast", Json::object(), 20s).error(),
            "fast 失败：常驻会话进程已退出");
}

// The run admitted as "opencode:A" landed on session B: B is busy until it ends, so a
// second reply never runs on the same session beside it.
TEST_F(Resident, AMessageToTheSessionARunLandedOnIsRefusedWhileItReplies) {
  // The prompt sleeps 600 ms before its first text, which is the time in which the second message
  // must meet a busy session.
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on session/load",
      R"(send {"id":$ID,"error":{"message":"gone"}})",
      "on session/new",
      R"(send {"id":$ID,"result":{"sessionId":"B"}})",
      "on session/prompt",
      "sleep 600",
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"slow"}}}})",
      R"(send {"id":$ID,"result":{}})",
  });
  // If a one-shot run were started after all, it would answer "quick" and leave its arguments in
  // the record checked at the end.
  scenario({R"(out {"type":"text","part":{"text":"quick"}})"});
  const std::string first = run_async("opencode", "A", "one");
  // Reaches the same process under the id the agent gave it, while the first turn runs.
  for (int i = 0; i < 300 && !chat::find_resident_session(state_, "opencode|B"); ++i) {
    // B appears in the table once the agent has answered session/new, so this waits for the
    // handshake and not for a fixed time.
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  // Asks for B, while the running turn was admitted under A. A busy check that knew just the id
  // from the start would let this through.
  auto second = chat::start_chat_run(state_, &app_, "opencode", "B", w(), "two", false, false);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "这个会话正在回复中，等它结束或先点停止");
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 20s));
  EXPECT_EQ(kind_text(events_of(first)), (KT{{"delta", "slow"}, {"final", "slow"}, {"done", ""}}));
  // The end of the turn must also clear the mark set under the second id, or B would refuse
  // messages from then on.
  EXPECT_FALSE(chat::is_session_busy(state_, "opencode", "B"));
  // No one-shot run beside it.
  const Json rec = record();
  // Either no one-shot agent was started, which leaves the record empty, or its arguments do not
  // contain "run".
  EXPECT_TRUE(rec.is_null() ||
              rec.value("argv", Json::array()).dump().find("\"run\"") == std::string::npos);
}

TEST_F(Resident, AStopDuringTheHandshakeEndsTheRunWhenItRegisters) {
  // Initialize takes 400 ms and the stop comes after about 100, so there is no turn yet that it
  // could end. It has to be remembered until the turn registers.
  resident_script({"on initialize", "sleep 400", R"(send {"id":$ID,"result":{}})", "on session/new",
                   R"(send {"id":$ID,"result":{"sessionId":"B"}})", "on session/prompt",
                   "sleep 5000", R"(send {"id":$ID,"result":{}})"});
  const std::string id = run_async("opencode", "", "hi");
  std::this_thread::sleep_for(100ms);
  chat::stop_session_chat(state_, id);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 20s));
  // The prompt alone would sleep 5 seconds, so ending within 4 shows that the stop was noticed and
  // not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // A stop before any text gives neither an error nor an empty final event, just the end.
  EXPECT_EQ(kind_text(events_of(id)), (KT{{"done", ""}}));
  EXPECT_FALSE(chat::is_session_busy(state_, "opencode", ""));
  // The process goes with the run; a later message to this session would have to start a new one.
  EXPECT_TRUE(gone_soon(resident_record()["pid"].get<pid_t>()));
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|B"), nullptr);
}

TEST_F(Resident, RetiringAnOldProcessLeavesANewerOneUnderItsKey) {
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})"});
  chat::ChatTimings t = state_.timings();
  // With a check each 50 ms and an age limit of 0, the first process is due for retirement almost
  // at once.
  t.idle_check = 50ms;
  t.idle_age_limit = 0ms;
  state_.set_timings(t);
  auto old_one = chat::ensure_resident_session(state_, &app_, "codex", "S", w(), false, false);
  ASSERT_TRUE(old_one.ok()) << old_one.error();
  const pid_t old_pid = resident_record()["pid"];
  // Raised before the second process starts, so that one is not due. The old one is still expected
  // to go.
  t.idle_age_limit = 3600s;
  state_.set_timings(t);
  auto newer = chat::ensure_resident_session(state_, &app_, "codex", "S2", w(), false, false);
  ASSERT_TRUE(newer.ok()) << newer.error();
  // Puts the newer process under the older one's key. Retiring must therefore compare the session
  // in the table with its own; erasing by key alone would take out the wrong entry.
  chat::put_resident_session(state_, "codex|S", *newer);
  EXPECT_TRUE(gone_soon(old_pid));
  // Leaves time for whatever the old process's end still does to the table before the key is
  // looked up again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(chat::find_resident_session(state_, "codex|S"), *newer);
  EXPECT_FALSE(chat::resident_process_exited(**newer));
}

TEST_F(Resident, ReuseOnlyInTheSameModeAndForNewSessionsInTheSameFolder) {
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})"});
  std::filesystem::create_directories(work_ / "other");
  auto p1 = chat::ensure_resident_session(state_, &app_, "codex", "", w(), false, true);
  ASSERT_TRUE(p1.ok());
  // Equal pointers mean the very same session object, not just an equal one.
  EXPECT_EQ(*chat::ensure_resident_session(state_, &app_, "codex", "", w(), false, true), *p1);
  // Another folder is another new session.
  auto p2 = chat::ensure_resident_session(state_, &app_, "codex", "", (work_ / "other").string(),
                                          false, true);
  ASSERT_TRUE(p2.ok());
  // Both were asked for with an empty id; the folder alone tells them apart.
  EXPECT_NE(*p2, *p1);
  EXPECT_EQ(resident_record()["cwd"], (work_ / "other").string());
  // A read-only run never gets a writable process.
  auto w1 = chat::ensure_resident_session(state_, &app_, "codex", "T", w(), false, false);
  auto r1 = chat::ensure_resident_session(state_, &app_, "codex", "T", w(), true, false);
  ASSERT_TRUE(w1.ok() && r1.ok());
  // The second call asks for thread T read-only, while the process serving T may write. It must
  // not be handed over, so a new one takes its key.
  EXPECT_NE(*w1, *r1);
  EXPECT_TRUE((*r1)->read_only);
  EXPECT_EQ(chat::find_resident_session(state_, "codex|T"), *r1);
  // The process that was replaced is ended and not left idle, so two do not go on serving one
  // thread.
  EXPECT_TRUE(gone_soon((*w1)->child->child->pid()));
  // Without a folder of its own the agent runs in the profile, not wherever we run.
  ASSERT_TRUE(chat::ensure_resident_session(state_, &app_, "codex", "Z", "", false, false).ok());
  EXPECT_EQ(resident_record()["cwd"], home_.path().string());
}

TEST_F(Resident, ClaudeTakesTheMessageAsStreamJsonAndSwitchesByControlRequest) {
  // The script begins with the user's message, since Claude has no handshake: its init line, with
  // id and model, follows the first input.
  resident_script({
      "on user",
      R"(send {"type":"system","subtype":"init","model":" claude-x ","session_id":"c-1"})",
      R"(send {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}}})",
      R"(send {"type":"result","session_id":"c-1","result":"ok","total_cost_usd":0.5})",
      "on control_request",
      R"(send {"type":"control_response","response":{"subtype":"success","request_id":$RID,"response":{"model":" claude-opus "}}})",
  });
  // Chosen before there is a process, so it goes in on the command line; a control request is for
  // one already running.
  chat::remember_session_model("claude-code", "c-1", "sonnet");
  auto events = run("claude-code", "c-1", "hi", true);
  EXPECT_EQ(kind_text(events), (KT{{"delta", "ok"}, {"final", "ok"}, {"done", ""}}));
  EXPECT_EQ(events.back()["costUsd"], 0.5);
  auto argv = resident_record()["argv"].get<std::vector<std::string>>();
  // The first argument is the program itself and is skipped. A read-only run shows as permission
  // mode "plan", and the known session is continued with --resume.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"-p", "--input-format", "stream-json", "--output-format",
                                      "stream-json", "--verbose", "--include-partial-messages",
                                      "--permission-mode", "plan", "--resume", "c-1", "--model",
                                      "sonnet"}));
  // The message is the first thing written to the process, as one line of JSON.
  EXPECT_EQ(written_lines(1)[0],
            R"({"message":{"content":[{"text":"hi","type":"text"}],"role":"user"},"type":"user"})");

  auto o = chat::set_session_model(state_, "claude-code", "c-1", "", "opus");
  ASSERT_TRUE(o.ok()) << o.error();
  auto lines = written_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  // A pattern is used because the request id has two numbers that differ from run to run; the rest
  // of the line must match exactly.
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(
          R"(\{"request":\{"model":"opus","subtype":"set_model"\},"request_id":"pm-[0-9]+-[0-9]+","type":"control_request"\})")))
      << lines[1];
  // Two names for one choice: the session holds the trimmed name the agent answered with, while
  // the name that was asked for is remembered for later starts.
  EXPECT_EQ(chat::find_resident_session(state_, "claude-code|c-1")->model, "claude-opus");
  EXPECT_EQ(chat::remembered_session_model("claude-code", "c-1"), "opus");
}

TEST_F(Resident, QuittingEndsIdleProcesses) {
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})"});
  // One out of the table (taken out while it served a turn) ends too.
  auto out = chat::ensure_resident_session(state_, &app_, "codex", "O", w(), false, false);
  ASSERT_TRUE(out.ok());
  const pid_t out_pid = resident_record()["pid"];
  // Takes the session out of the table but leaves its process running, so quitting has to find it
  // by some other way than the table.
  chat::remove_resident_everywhere(state_, out->get());
  auto s = chat::ensure_resident_session(state_, &app_, "codex", "S", w(), false, false);
  ASSERT_TRUE(s.ok());
  const pid_t pid = resident_record()["pid"];
  chat::stop_all_chat_runs(state_, 5s);
  EXPECT_TRUE(gone_soon(pid));
  EXPECT_TRUE(gone_soon(out_pid));
  EXPECT_EQ(chat::find_resident_session(state_, "codex|S"), nullptr);
  // The threads that serve the processes must finish as well, since they still use the state that
  // is about to go away.
  EXPECT_TRUE(chat::wait_for_resident_threads(state_, 5s));
}

}  // namespace

namespace {

TEST_F(Resident, TurnsThatCannotStartOrGoSilentEndWithTheirReason) {
  // The thread comes back without an id, so the first run cannot go on to turn/start. The second
  // run reaches it, gets its answer, and then hears nothing for 3 seconds.
  resident_script({"on initialize", R"(send {"id":$ID,"result":{}})", "on thread/start",
                   R"(send {"id":$ID,"result":{"thread":{}}})", "on thread/resume",
                   R"(send {"id":$ID,"result":{}})", "on turn/start",
                   R"(send {"id":$ID,"result":{}})", "sleep 3000"});
  auto failed = run("codex", "", "hi");
  // The run ends with the reason at once instead of sending a turn without a thread.
  EXPECT_EQ(kind_text(failed), (KT{{"error", "Codex 没有返回 thread id"}, {"done", ""}}));
  // The process stays for the next message.
  const pid_t pid = resident_record()["pid"];
  EXPECT_TRUE(alive(pid));
  // A failed start of the thread does not end a healthy process; it stays under the key for new
  // sessions.
  EXPECT_NE(chat::find_resident_session(state_, "codex|"), nullptr);

  chat::ChatTimings t = state_.timings();
  // Lowered after the first run, so that only the second meets the short limit.
  t.resident_silence_limit = 200ms;
  state_.set_timings(t);
  const auto start = std::chrono::steady_clock::now();
  auto silent = run("codex", "S", "hi");
  // Less than the script's 3 seconds of sleep, so it was the limit that ended the turn and not the
  // agent.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // The message speaks of minutes and says 1 here, although the limit was 200 ms: a part of a
  // minute is not shown as 0.
  EXPECT_EQ(kind_text(silent),
            (KT{{"error", "Agent 连续 1 分钟没有任何输出，已自动终止。"}, {"done", ""}}));
  // Unlike the failed start above, silence costs the process too, as nothing says whether it would
  // still answer.
  EXPECT_TRUE(gone_soon(resident_record()["pid"].get<pid_t>()));
}

TEST_F(Resident, OpencodesLogEndsATurnWhoseFreeModelRanOut) {
  // The prompt never gets an answer over the channel; the reason for the failure stands in
  // OpenCode's log alone.
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on session/load",
      R"(send {"id":$ID,"result":{}})",
      "on session/set_config_option",
      R"(send {"id":$ID,"result":{}})",
      "on session/prompt",
      "sleep 3000",
  });
  const auto log = home_.path() / ".local" / "share" / "opencode" / "log" / "opencode.log";
  std::filesystem::create_directories(log.parent_path());
  // The log already has a line before the turn, as it would on a machine where OpenCode has been
  // used.
  std::ofstream(log) << "old line\n";
  // The model must be one of OpenCode's own, for the message below speaks of a free model that ran
  // out.
  chat::remember_session_model("opencode", "ses_1", "opencode/free-1");
  const std::string id = run_async("opencode", "ses_1", "hi");
  // Gives the handshake time to finish, so that the lines are appended while the prompt is under
  // way.
  std::this_thread::sleep_for(200ms);
  // Appends two failures of the same session. The first is a side call with small=true and must be
  // passed over, or the run would end with "title" as its reason.
  std::ofstream(log, std::ios::app)
      << R"(level=ERROR message="stream error" session.id=ses_1 small=true error.error="title")"
      << "\n"
      << R"(level=ERROR message="stream error" session.id=ses_1 error.error="Free usage limit reached for model")"
      << "\n";
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 10s));
  // The log's limit message is turned into advice to send again, rather than shown as it stands.
  EXPECT_EQ(
      kind_text(events_of(id)),
      (KT{{"error",
           "所选 OpenCode 免费模型额度已用完（Free usage limit reached），已自动切回可用模型，"
           "请重新发送这条消息。"},
          {"done", ""}}));
  // The remembered choice is dropped, since the next start would otherwise switch back to the
  // model that ran out.
  EXPECT_EQ(chat::remembered_session_model("opencode", "ses_1"), std::nullopt);
  // The process is still stuck in its prompt, so it is ended and the next message starts a new
  // one.
  EXPECT_TRUE(gone_soon(resident_record()["pid"].get<pid_t>()));
}

}  // namespace

namespace {

TEST_F(Resident, AStopMidTurnEndsTheProcessAndKeepsWhatWasSaid) {
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on session/new",
      R"(send {"id":$ID,"result":{"sessionId":"B"}})",
      "on session/prompt",
      R"(send {"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"part"}}}})",
      "sleep 5000",
  });
  const std::string id = run_async("opencode", "", "hi");
  // Waits for the first piece of text, up to about 1.5 seconds, so that the stop surely falls
  // inside the turn and after something was said.
  for (int i = 0; i < 300 && events_of(id).empty(); ++i) std::this_thread::sleep_for(5ms);
  const pid_t pid = resident_record()["pid"];
  chat::stop_session_chat(state_, id);
  // Shorter than the prompt's sleep of 5 seconds, so the turn cannot have ended by itself.
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 3s));
  // The text so far becomes the final reply with no error, unlike the stop during the handshake,
  // where nothing had been said and "done" stood alone.
  EXPECT_EQ(kind_text(events_of(id)), (KT{{"delta", "part"}, {"final", "part"}, {"done", ""}}));
  // The entry goes as well as the process, so the next message for B does not reach for one that
  // has ended.
  EXPECT_EQ(chat::find_resident_session(state_, "opencode|B"), nullptr);
  EXPECT_TRUE(gone_soon(pid));
}

}  // namespace

// Admission of runs, the attachment note, events, previews, pulses and phone buffers.
#include <fstream>
#include <limits>
#include <thread>

#include "chat/chat_api.h"
#include "chat/chat_fixture.h"
#include "common/text.h"
#include "store/paths.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
using namespace std::chrono_literals;

class ChatRuns : public ChatFixture {};

TEST(AttachmentNote, TrimsSkipsBlankPathsAndNumbersTheRest) {
  EXPECT_EQ(chat::append_attachment_note("  hi \n", {}), "hi");
  EXPECT_EQ(chat::append_attachment_note("  ", {" ", " /a/b.txt ", "", "/c"}),
            "\n\n[Palimar 附件]\n1. /a/b.txt\n2. /c\n"
            "请按需读取上述文件，不要整段复述原文；如果需要展示或交付，请直接生成文件，并在回复最后"
            "列出产物的绝对路径。");
  EXPECT_EQ(chat::json_string_items(Json::parse(R"(["a",1,null,"b",{}])")),
            (std::vector<std::string>{"a", "b"}));
}

TEST(SessionIds, OnlyPlainIdsReachACommandLine) {
  for (const std::string& good :
       std::vector<std::string>{"a", "0199-abc", "ses_1.x:y", std::string(200, 'a')}) {
    EXPECT_TRUE(chat::is_valid_session_id(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "-rf", "--resume", "a b", "a/b", "ä", std::string(201, 'a')}) {
    EXPECT_FALSE(chat::is_valid_session_id(bad)) << bad;
  }
}

TEST_F(ChatRuns, RefusalsInOrderConsumeNoRunId) {
  struct Case {
    std::string agent, session, cwd, text, error;
  };
  const std::string w = work_.string();
  const std::vector<Case> cases = {
      {"codex", "S", w, " \n ", "消息不能为空"},
      {"Codex", "S", w, "hi", "Codex 暂不支持在对话窗口里续聊"},
      {"gemini", "", "", "hi", "gemini 暂不支持在对话窗口里续聊"},
      {"codex", "S", "  ", "hi", "该会话没有记录工作目录，无法续聊"},
      {"codex", "--yolo", w, "hi", "会话 ID 无效：--yolo"},
      {"codex", "S", w + "/missing", "hi", "工作目录不存在：" + w + "/missing"},
      {"codex", "S", "relative/dir", "hi", "工作目录不存在：relative/dir"},
      {"codex", "S", store::data_dir().string(), "hi",
       "不能在 Palimar 的数据目录里运行 Agent：" + store::data_dir().string()},
  };
  std::filesystem::create_directories(store::data_dir());
  for (const auto& c : cases) {
    auto r = chat::start_chat_run(state_, &app_, c.agent, c.session, c.cwd, c.text, false, false);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  scenario({"exit 0"});
  auto id = chat::start_chat_run(state_, &app_, "codex", "S", work_.string(), "hi", false, false);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->substr(id->find('-')), "-1");
}

TEST_F(ChatRuns, NewSessionsShareOrGetTheirOwnIds) {
  scenario({"sleep 200"});
  auto a = chat::start_chat_run(state_, &app_, "codex", " ", "", "hi", false, false);
  auto b = chat::start_chat_run(state_, &app_, "codex", "", "", "hi", false, false);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(b.ok());  // both hold the key "codex:"
  auto c = chat::start_chat_run(state_, &app_, "claude-code", "", "", "hi", false, false);
  auto d = chat::start_chat_run(state_, &app_, "claude-code", "", "", "hi", false, false);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(d.ok());
}

TEST_F(ChatRuns, ANewSessionsReportedIdIsBusyUntilItsReplyEnds) {
  // The run was admitted as "codex:" and learns its thread from the first line.
  scenario({R"(out {"type":"thread.started","thread_id":"T1"})", "sleep 700",
            R"(out {"type":"item.completed","item":{"type":"agent_message","text":"one"}})"});
  auto first = chat::start_chat_run(state_, &app_, "codex", "", "", "hi", false, false);
  ASSERT_TRUE(first.ok()) << first.error();
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = chat::is_session_busy(state_, "codex", "T1");
    if (!refused) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(refused);
  auto second =
      chat::start_chat_run(state_, &app_, "codex", "T1", work_.string(), "again", false, false);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "这个会话正在回复中，等它结束或先点停止");
  ASSERT_TRUE(chat::wait_for_chat_turns(state_, 20s));
  EXPECT_FALSE(chat::is_session_busy(state_, "codex", "T1"));
  EXPECT_FALSE(chat::is_session_busy(state_, "codex", ""));
  scenario({"exit 0"});
  EXPECT_TRUE(
      chat::start_chat_run(state_, &app_, "codex", "T1", work_.string(), "again", false, false)
          .ok());
}

TEST_F(ChatRuns, EachStateKeepsItsOwnBusyKeysRunsAndBuffers) {
  chat::ChatState other;
  auto mine = chat::begin_session_reply(state_, "codex", "S");
  ASSERT_TRUE(mine.ok());
  EXPECT_FALSE(chat::begin_session_reply(state_, "codex", "S").ok());
  auto theirs = chat::begin_session_reply(other, "codex", "S");
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_EQ(theirs->substr(theirs->find('-')), "-1");
  chat::register_chat_run(state_, *mine, chat::ChatRunEntry{"codex", "S", "hi", {}, nullptr});
  chat::open_remote_run_buffer(state_, *mine);
  EXPECT_EQ(chat::chat_runs_json(state_).size(), 1u);
  EXPECT_TRUE(chat::chat_runs_json(other).empty());
  EXPECT_FALSE(chat::has_remote_run_buffer(other, *mine));
  // A stop through the other tables leaves this run where it is, even under the same id.
  chat::stop_session_chat(other, *mine);
  EXPECT_EQ(chat::chat_runs_json(state_).size(), 1u);
  EXPECT_FALSE(chat::is_stop_requested(state_, *mine));
  chat::stop_session_chat(state_, *mine);
  EXPECT_TRUE(chat::chat_runs_json(state_).empty());
  chat::release_session_reply(state_, "codex", "S");
  EXPECT_TRUE(chat::is_session_busy(other, "codex", "S"));
}

TEST_F(ChatRuns, WithoutTheExecuteCapabilityNothingStarts) {
  std::filesystem::create_directories(store::data_dir());
  std::ofstream(store::permissions_path()) << R"({"execute":false})";
  auto r = chat::send_session_message(state_, &app_, "codex", "S", work_.string(), "hi", false, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "权限未授予：执行 Agent 与终端命令。请在设置中开启「执行 Agent 与终端命令」后重试。");
  EXPECT_FALSE(chat::is_session_busy(state_, "codex", "S"));
}

TEST_F(ChatRuns, StoppingAnUnknownRunChangesNothingVisible) {
  chat::stop_session_chat(state_, "nope");
  EXPECT_EQ(chat::chat_runs_json(state_).size(), 0u);
}

TEST_F(ChatRuns, PreviewKeepsTheLast200CharactersAndFinalReplacesIt) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += (i % 2) ? "字" : "a";
  chat::emit_chat_event(state_, nullptr, "r", "delta", body, "", {});
  std::string last;
  for (int i = 0; i < 100; ++i) last += "a字";
  EXPECT_EQ(chat::reply_preview(state_, "r"), last);
  EXPECT_EQ(common::count_code_points(chat::reply_preview(state_, "r")), 200u);
  chat::emit_chat_event(state_, nullptr, "r", "tool-result", "zzz", "", {});
  EXPECT_EQ(common::count_code_points(chat::reply_preview(state_, "r")), 200u);
  chat::emit_chat_event(state_, nullptr, "r", "final", std::string(50, 'f'), "", {});
  EXPECT_EQ(chat::reply_preview(state_, "r"), std::string(50, 'f'));
}

TEST_F(ChatRuns, ActivityPulsesAreThrottledExceptForClosingKinds) {
  auto t = state_.timings();
  t.activity_throttle = 200ms;
  state_.set_timings(t);
  auto pulses = [&] {
    size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == "chat-activity";
    return n;
  };
  chat::emit_chat_event(state_, &app_, "r", "tool", "t", "", {});
  chat::emit_chat_event(state_, &app_, "r", "delta", "a", "", {});
  chat::emit_chat_event(state_, &app_, "r", "tool-result", "a", "", {});
  EXPECT_EQ(pulses(), 1u);
  chat::emit_chat_event(state_, &app_, "r", "done", "", "", {});
  EXPECT_EQ(pulses(), 2u);
  std::this_thread::sleep_for(210ms);
  chat::emit_chat_event(state_, &app_, "r", "delta", "a", "", {});
  EXPECT_EQ(pulses(), 3u);
  chat::ChatUsage bad;
  bad.cost_usd = std::numeric_limits<double>::infinity();
  chat::emit_chat_event(state_, &app_, "r", "final", "x", "", bad);
  EXPECT_TRUE(app_.events().back().name == "chat-activity");
  bool saw_null = false;
  for (const auto& e : app_.events()) {
    if (e.name == "session-chat" && e.payload["kind"] == "final")
      saw_null = e.payload["costUsd"].is_null();
  }
  EXPECT_TRUE(saw_null);
}

TEST_F(ChatRuns, PollsPageThroughABufferAndWaitAtMostTheCap) {
  chat::open_remote_run_buffer(state_, "p");
  for (int i = 0; i < 450; ++i) chat::emit_chat_event(state_, nullptr, "p", "delta", "x", "", {});
  EXPECT_EQ(chat::poll_chat_events(state_, "p", 0, 0).events.size(), 200u);
  EXPECT_EQ(chat::poll_chat_events(state_, "p", 200, 0).events.size(), 200u);
  EXPECT_EQ(chat::poll_chat_events(state_, "p", 400, 0).events.size(), 50u);
  auto t = state_.timings();
  t.poll_max_wait = 60ms;
  state_.set_timings(t);
  const auto start = std::chrono::steady_clock::now();
  auto none = chat::poll_chat_events(state_, "p", 450, 10000);
  EXPECT_TRUE(none.events.empty());
  EXPECT_FALSE(none.finished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  chat::mark_remote_run_finished(state_, "p");
  auto fin = chat::poll_chat_events(state_, "p", 450, 10000);
  EXPECT_TRUE(fin.finished);
  // A desktop run has no buffer.
  EXPECT_FALSE(chat::poll_chat_events(state_, "desk", 0, 0).finished);
  // The phone's answer shape.
  auto j = chat::poll_chat_events_json(state_, "p", 449, 0);
  EXPECT_EQ(j["events"].size(), 1u);
  EXPECT_EQ(j["done"], true);
}

TEST_F(ChatRuns, BuffersEvictTheOldestFinishedNeverTheNewOne) {
  for (int i = 0; i < 24; ++i) chat::open_remote_run_buffer(state_, "run-" + std::to_string(i));
  chat::mark_remote_run_finished(state_, "run-5");
  chat::mark_remote_run_finished(state_, "run-9");
  chat::open_remote_run_buffer(state_, "new-1");
  EXPECT_FALSE(chat::has_remote_run_buffer(state_, "run-5"));
  EXPECT_TRUE(chat::has_remote_run_buffer(state_, "run-9"));
  EXPECT_TRUE(chat::has_remote_run_buffer(state_, "run-0"));
  chat::open_remote_run_buffer(state_, "new-2");
  EXPECT_FALSE(chat::has_remote_run_buffer(state_, "run-9"));
  chat::open_remote_run_buffer(state_, "new-3");  // nothing finished: the oldest running goes
  EXPECT_FALSE(chat::has_remote_run_buffer(state_, "run-0"));
  EXPECT_TRUE(chat::has_remote_run_buffer(state_, "new-3"));
  EXPECT_FALSE(chat::poll_chat_events(state_, "run-5", 0, 0).finished);  // its mark went with it
}

TEST_F(ChatRuns, AFullBufferStillTakesTheClosingEventsAndCapsText) {
  chat::open_remote_run_buffer(state_, "big");
  for (size_t i = 0; i < chat::kMaxRemoteEvents + 10; ++i) {
    chat::emit_chat_event(state_, nullptr, "big", "delta", "x", "", {});
  }
  chat::emit_chat_event(state_, nullptr, "big", "final",
                        std::string(chat::kMaxRemoteEventText + 5, 'y'), "", {});
  chat::emit_chat_event(state_, nullptr, "big", "done", "", "", {});
  auto tail = chat::poll_chat_events(state_, "big", chat::kMaxRemoteEvents, 0);
  ASSERT_EQ(tail.events.size(), 2u);
  EXPECT_EQ(tail.events[0].text.size(), chat::kMaxRemoteEventText);
  EXPECT_EQ(tail.events[1].kind, "done");
}

}  // namespace

// Session chat end to end: palimar-uihost under a temp HOME with the fake agent on PATH,
// driven over its loopback bridge. The reply arrives on the event stream and the running
// run shows in the snapshot.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "chat/chat_fixture.h"
#include "support/uihost_process.h"

namespace {

using namespace palimar;
using palimar::testing::ChatFixture;
using palimar::testing::UiHostProcess;
using namespace std::chrono_literals;

// Drives the host process through bridge commands and checks what comes back as JSON results,
// event stream text or process state. The tests prepare the agent script or session log first,
// then start UiHostProcess and wait for ready() before invoking anything. A sent message returns a
// run id at once while the reply goes on in the background, so later steps wait on stream markers
// or poll instead of assuming it has finished. A test is skipped when the host binary is absent.
class UiHostChat : public ChatFixture {};

TEST_F(UiHostChat, SendStreamsTheReplyAndTheSnapshotListsTheRun) {
  if (!std::filesystem::exists(palimar::testing::uihost_binary())) GTEST_SKIP();
  // The 700 ms pause holds the run open after its first delta, so the snapshot can catch it with
  // partial text. Without it the run could end before get_snapshot is answered.
  scenario(
      {R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi <b>"}}})",
       "sleep 700",
       R"(out {"type":"result","session_id":"c-9","result":"Hi <b>there</b>","usage":{"input_tokens":2,"output_tokens":3}})"});
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  int fd = palimar::testing::connect_loopback(host.port());
  ASSERT_GE(fd, 0);
  // Ten seconds without data makes recv fail, so a missing event fails the test instead of hanging
  // it. The limit applies to each recv, not to the whole wait.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  palimar::testing::send_all(
      fd, "GET /__bridge/events?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string stream;
  // Received bytes pile up in stream across calls. A marker split over two reads is still found,
  // and one that already arrived returns true without another recv.
  auto read_until = [&](const std::string& marker) {
    char buf[4096];
    while (stream.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the host closed the connection; a negative value is an error or the receive
      // timeout.
      if (n <= 0) return false;
      stream.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  // Waiting for the greeting before sending makes sure the subscription exists when the first
  // delta is published.
  ASSERT_TRUE(read_until(": connected\n\n"));

  Json sent = host.invoke("send_session_message", {{"agentId", "claude-code"},
                                                   {"sessionId", "c-9"},
                                                   {"cwd", work_.string()},
                                                   {"text", "  hello  "}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  const std::string run_id = sent["ok"];
  ASSERT_TRUE(read_until("\"kind\":\"delta\""));
  Json snap = host.invoke("get_snapshot", Json::object());
  ASSERT_TRUE(snap.contains("ok")) << snap.dump().substr(0, 300);
  ASSERT_EQ(snap["ok"]["chatRuns"].size(), 1u) << snap["ok"]["chatRuns"].dump();
  // The prompt is the trimmed form of "  hello  ", and the text holds just the first delta, with
  // its markup unescaped.
  EXPECT_EQ(snap["ok"]["chatRuns"][0], Json({{"runId", run_id},
                                             {"agentId", "claude-code"},
                                             {"sessionId", "c-9"},
                                             {"text", "Hi <b>"},
                                             {"prompt", "hello"},
                                             {"remote", false}}));
  ASSERT_TRUE(read_until("\"kind\":\"done\""));
  ::close(fd);
  // The final event is searched for once "done" has been read, so it has to come earlier in the
  // stream. The match stops after sessionId, leaving later fields open.
  EXPECT_NE(stream.find("event: session-chat\ndata: {\"runId\":\"" + run_id +
                        "\",\"kind\":\"final\",\"text\":\"Hi <b>there</b>\",\"sessionId\":\"c-9\""),
            std::string::npos)
      << stream;
  EXPECT_EQ(record()["stdin"], "hello");
  // No polling here: the run must have left the snapshot by the time "done" reaches a client.
  snap = host.invoke("get_snapshot", Json::object());
  EXPECT_EQ(snap["ok"]["chatRuns"].size(), 0u);
  // The session is free again, and a stop of a finished run answers null.
  Json stopped = host.invoke("stop_session_chat", {{"runId", run_id}});
  EXPECT_TRUE(stopped.contains("ok") && stopped["ok"].is_null()) << stopped.dump();
}

TEST_F(UiHostChat, SessionMessagesDefaultTo400) {
  if (!std::filesystem::exists(palimar::testing::uihost_binary())) GTEST_SKIP();
  const auto log = home_.path() / ".claude" / "projects" / "-work" / "c-5.jsonl";
  std::filesystem::create_directories(log.parent_path());
  {
    // The enclosing block closes the file, which flushes the 450 lines before the host reads them.
    std::ofstream out(log);
    for (int i = 0; i < 450; ++i) {
      out << Json({{"type", "user"},
                   {"cwd", work_.string()},
                   {"message", {{"role", "user"}, {"content", "m" + std::to_string(i)}}}})
                 .dump()
          << "\n";
    }
  }
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json r =
      host.invoke("get_session_messages",
                  {{"agentId", "claude-code"}, {"sessionId", "c-5"}, {"source", log.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // The request names no limit, so 450 messages are cut to the default 400.
  EXPECT_EQ(r["ok"].size(), 400u);
}

TEST_F(UiHostChat, ShuttingDownEndsARunningReplyAndItsTree) {
  if (!std::filesystem::exists(palimar::testing::uihost_binary())) GTEST_SKIP();
  // Both sleeps last 30 seconds, well past the 15 allowed below, so a timely exit cannot come from
  // the agent simply finishing.
  scenario(
      {R"(out {"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
       "grandchild 30000", "sleep 30000"});
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json sent = host.invoke("send_session_message", {{"agentId", "claude-code"},
                                                   {"sessionId", "c-1"},
                                                   {"cwd", work_.string()},
                                                   {"text", "work"}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  const std::string gc_file = record_path().string() + ".grandchild";
  // Polls for about five seconds until the grandchild has left its pid file.
  for (int i = 0; i < 1000 && !std::filesystem::exists(gc_file); ++i)
    std::this_thread::sleep_for(5ms);
  // The file can exist before the pid is written into it, so this leaves a moment for the write.
  std::this_thread::sleep_for(50ms);
  std::ifstream gc(gc_file);
  pid_t grandchild = 0;
  gc >> grandchild;
  // A failed read leaves 0, which is no usable pid and would make the /proc check meaningless.
  ASSERT_GT(grandchild, 0);
  const auto start = std::chrono::steady_clock::now();
  // Closing its stdin is what tells the host to shut down.
  host.close_stdin();
  host.wait_exit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  std::string st;
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    st.assign((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // An empty read means the process is gone, and Z marks a zombie, dead but not yet reaped. The
    // state follows the command name, which may itself contain parentheses, so the search takes
    // the last one: in "42 (a)b) Z" it skips that parenthesis and the space to reach Z.
    if (st.empty() || st[st.rfind(')') + 2] == 'Z') break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(st.empty() || st[st.rfind(')') + 2] == 'Z') << st;
}

}  // namespace

namespace {

TEST_F(UiHostChat, ModelsAndRepliesComeFromTheResidentProcess) {
  if (!std::filesystem::exists(palimar::testing::uihost_binary())) GTEST_SKIP();
  // Each "on" entry names a request and the "send" entries after it are the answer. Replies carry
  // $ID, while the delta and turn/completed messages have no id because they are notifications.
  resident_script({
      "on initialize",
      R"(send {"id":$ID,"result":{}})",
      "on model/list",
      R"(send {"id":$ID,"result":{"data":[{"id":"m1","displayName":"M one"}]}})",
      "on thread/resume",
      R"(send {"id":$ID,"result":{}})",
      "on turn/start",
      R"(send {"id":$ID,"result":{}})",
      R"(send {"method":"item/agentMessage/delta","params":{"delta":"from resident"}})",
      R"(send {"method":"turn/completed","params":{"turn":{}}})",
  });
  UiHostProcess host;
  ASSERT_TRUE(host.ready());
  Json models = host.invoke("get_session_models",
                            {{"agentId", "codex"}, {"sessionId", "T"}, {"cwd", work_.string()}});
  ASSERT_TRUE(models.contains("ok")) << models.dump();
  EXPECT_EQ(models["ok"]["models"][0]["label"], "M one");
  Json sent = host.invoke("send_session_message", {{"agentId", "codex"},
                                                   {"sessionId", "T"},
                                                   {"cwd", work_.string()},
                                                   {"text", "hi"}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  // One process served both: it read the list request and then the turn.
  auto lines = written_lines(6);
  // Guards the fixed indexes below, which would otherwise read past the end.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_NE(lines[2].find("model/list"), std::string::npos);
  EXPECT_NE(lines[5].find("turn/start"), std::string::npos);
  // The turn finishes in the background after the send returns, so this allows about five seconds
  // for the run to clear.
  for (int i = 0; i < 500; ++i) {
    Json snap = host.invoke("get_snapshot", Json::object());
    if (snap.contains("ok") && snap["ok"]["chatRuns"].empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  // The loop also ends when its tries run out, so a fresh snapshot decides the result.
  Json snap = host.invoke("get_snapshot", Json::object());
  EXPECT_TRUE(snap["ok"]["chatRuns"].empty());
}

}  // namespace

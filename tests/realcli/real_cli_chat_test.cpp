// Session chat against the agents' real command-line programs, offline: each program is
// installed from npm into the build tree and pointed at a model stand-in on 127.0.0.1.
// The one-shot lines (claude -p, codex exec / exec resume, opencode run) run in this
// process; the resident ones (claude's stream-json input, codex app-server, opencode acp)
// run behind palimar-uihost, reached the way the page reaches it. Each test sends a first
// message into a new session and a second into the session the first reported, and checks
// that the reply arrived, that the model got the message exactly as typed, and that the
// second turn carried the first (the session really continued).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/recording_app_handle.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/resident_session.h"
#include "chat/session_model_store.h"
#include "realcli/real_cli.h"
#include "support/uihost_process.h"

namespace palimar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Messages with the characters a command line or a shell would change: quotes, a leading
// dash, a line break, non-ASCII.
const std::string kFirst = "-first \"message\" it's\nfrom Palimar ✓";
const std::string kSecond = "second message, same session";

struct Turn {
  std::string final_text;
  std::string error_text;
  std::string session_id;
  bool done = false;
};

Turn turn_of(const std::vector<OrderedJson>& events) {
  Turn t;
  for (const auto& e : events) {
    const std::string kind = e.value("kind", "");
    if (kind == "final") t.final_text += e.value("text", "");
    if (kind == "error") t.error_text += e.value("text", "") + "\n";
    if (kind == "done") t.done = true;
    const std::string sid = e.value("sessionId", "");
    if (!sid.empty()) t.session_id = sid;
  }
  return t;
}

// Where the model's API gets the request, per agent.
std::string api_path(const std::string& agent) {
  if (agent == "claude-code") return "/v1/messages";
  if (agent == "codex") return "/v1/responses";
  return "/v1/chat/completions";
}

// A first message into a new session, a second into the session the first reported: both
// get the reply, and the second request carries the first message (the session went on).
template <typename Send>
void expect_two_turns(Send send, const testing::ModelStandIn& model, const std::string& agent) {
  auto check = [&](const Turn& t, const std::string& sent) {
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.final_text, model.reply()) << t.error_text;
    EXPECT_TRUE(model.received(api_path(agent), sent))
        << "the model never got the message as typed";
  };
  const Turn first = send("", kFirst);
  check(first, kFirst);
  ASSERT_FALSE(first.session_id.empty()) << "the run never reported the agent's session id";
  const Turn second = send(first.session_id, kSecond);
  check(second, kSecond);
  EXPECT_EQ(second.session_id, first.session_id);
  bool resumed = false;
  for (const auto& r : model.requests()) {
    if (r.body.find("second message, same session") != std::string::npos &&
        r.body.find("from Palimar") != std::string::npos)
      resumed = true;
  }
  EXPECT_TRUE(resumed);
}

class RealCli : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    prefix_ = testing::install_real_clis(why);
    if (!prefix_) GTEST_SKIP() << "real agent programs unavailable: " << why;
    profile_.emplace(*prefix_, model_);
    work_ = profile_->home() / "work";
    fs::create_directories(work_);
    chat::reset_session_model_store();
  }
  void TearDown() override { chat::reset_session_model_store(); }

  std::optional<fs::path> prefix_;
  testing::ModelStandIn model_;
  std::optional<testing::RealCliProfile> profile_;
  fs::path work_;
};

class RealCliOneShot : public RealCli {
 protected:
  Turn send(const std::string& session, const std::string& text) {
    auto id = chat::start_chat_run(state_, &app_, GetParam(), session, work_.string(), text, false,
                                   false);
    EXPECT_TRUE(id) << id.error();
    if (!id) return {};
    EXPECT_TRUE(chat::wait_for_chat_turns(state_, 180s));
    std::vector<OrderedJson> events;
    for (const auto& e : app_.events())
      if (e.name == "session-chat" && e.payload["runId"] == *id) events.push_back(e.payload);
    return turn_of(events);
  }

  chat::ChatState state_{[] {
    chat::ChatTimings t;
    t.offer_resident = false;
    return t;
  }()};
  app::RecordingAppHandle app_;
};

TEST_P(RealCliOneShot, ANewSessionRepliesAndTheNextMessageContinuesIt) {
  expect_two_turns(
      [&](const std::string& session, const std::string& text) { return send(session, text); },
      model_, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Agents, RealCliOneShot,
                         ::testing::Values("claude-code", "codex", "opencode"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// The page's event stream of palimar-uihost, read until a run's "done".
class EventStream {
 public:
  EventStream(int port, const std::string& token) : fd_(testing::connect_loopback(port, 5)) {
    if (fd_ < 0) return;
    testing::send_all(
        fd_, "GET /__bridge/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    (void)read_until([&] { return buffer_.find(": connected\n\n") != std::string::npos; }, 20s);
  }
  ~EventStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return buffer_.find(": connected\n\n") != std::string::npos; }

  std::vector<OrderedJson> run_events(const std::string& run_id, std::chrono::seconds limit) {
    std::vector<OrderedJson> events;
    auto scan = [&] {
      events.clear();
      size_t pos = 0;
      const std::string head = "event: session-chat\ndata: ";
      while ((pos = buffer_.find(head, pos)) != std::string::npos) {
        pos += head.size();
        const size_t end = buffer_.find('\n', pos);
        if (end == std::string::npos) break;
        auto v = OrderedJson::parse(buffer_.substr(pos, end - pos), nullptr, false);
        if (v.is_object() && v.value("runId", "") == run_id) events.push_back(v);
      }
      return !events.empty() && events.back().value("kind", "") == "done";
    };
    (void)read_until(scan, limit);
    return events;
  }

 private:
  template <typename Done>
  bool read_until(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[8192];
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int fd_;
  std::string buffer_;
};

class RealCliResident : public RealCli {};

TEST_P(RealCliResident, ThePageGetsRepliesFromTheSessionsResidentProcess) {
  if (!fs::exists(testing::uihost_binary())) GTEST_SKIP() << "palimar-uihost is not built";
  testing::UiHostProcess host;
  ASSERT_TRUE(host.ready()) << host.line();
  EventStream stream(host.port(), host.token());
  ASSERT_TRUE(stream.connected());
  auto send = [&](const std::string& session, const std::string& text) {
    Json sent = host.invoke(
        "send_session_message",
        {{"agentId", GetParam()}, {"sessionId", session}, {"cwd", work_.string()}, {"text", text}});
    EXPECT_TRUE(sent.contains("ok")) << sent.dump();
    if (!sent.contains("ok")) return Turn{};
    return turn_of(stream.run_events(sent["ok"].get<std::string>(), 180s));
  };
  expect_two_turns(send, model_, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Agents, RealCliResident,
                         ::testing::Values("claude-code", "codex", "opencode"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

}  // namespace
}  // namespace palimar

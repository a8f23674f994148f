// Drives the test host as a child process over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "common/file_io.h"
#include "common/json.h"
#include "support/temp_home.h"
#include "support/uihost_process.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;

using palimar::testing::encode_component;
using palimar::testing::http_request;
using palimar::testing::HttpReply;
using palimar::testing::send_all;
using palimar::testing::UiHostProcess;

// An open event stream; next_event returns the next "event:"/"data:" frame.
class EventStream {
 public:
  EventStream(int port, const std::string& token) {
    fd_ = palimar::testing::connect_loopback(port);
    send_all(fd_, "GET /__bridge/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ~EventStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string status_line() {
    fill_until("\r\n");
    return buffer_.substr(0, buffer_.find("\r\n"));
  }
  // Waits until the stream shows its opening comment, so later emits reach it.
  bool wait_open() {
    if (!fill_until(": connected\n\n")) return false;
    buffer_.erase(0, buffer_.find(": connected\n\n") + 13);
    return true;
  }
  std::string next_event() {
    if (!fill_until("\n\n")) return {};
    const size_t end = buffer_.find("\n\n");
    std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return frame;
  }
  // The next frame that the host's own start-up did not cause: its start-up pass and the
  // data-directory watcher report "ledger-changed" (null, or the time) while the test
  // already runs.
  std::string next_test_event() {
    for (;;) {
      std::string frame = next_event();
      if (frame.starts_with("event: ledger-changed\ndata: null") ||
          frame.starts_with("event: ledger-changed\ndata: \""))
        continue;
      return frame;
    }
  }

 private:
  bool fill_until(const std::string& marker) {
    char buf[1024];
    while (buffer_.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffer_.append(buf, n);
    }
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

class UiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<UiHostProcess>();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(host_->line(), m,
                         std::regex(R"(PALIMAR_UIHOST http://127\.0\.0\.1:(\d+)/ ([0-9a-f]{32}))")))
        << host_->line();
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }
  HttpReply invoke(const std::string& command, const std::string& body,
                   const std::string& query = "") {
    return http_request(port_, "POST", "/__bridge/invoke/" + command + query, token_, body);
  }

  palimar::testing::TempHome home_;
  std::unique_ptr<UiHostProcess> host_;
  int port_ = 0;
  std::string token_;
};

TEST_F(UiHost, AnswersCommandsWithTheirExactTexts) {
  const std::string logs = (home_.path() / ".ostrand" / "logs").string();
  struct Case {
    std::string command, query, body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"logs_dir_path", "", "", R"({"ok":)" + palimar::common::quote_json(logs) + "}"},
      {"logs_dir_path", "?label=widget", "{}",
       R"({"ok":)" + palimar::common::quote_json(logs) + "}"},
      {"no_such_command", "", "{}", R"({"err":"Command no_such_command not found"})"},
      {"get_project_brief", "", "{}",
       R"({"err":"invalid args `projectId` for command `get_project_brief`: command get_project_brief missing required key projectId"})"},
      {"get_project_brief", "", "{not json",
       R"({"err":"invalid args `projectId` for command `get_project_brief`: command get_project_brief expected a value for key projectId but the IPC call used a bytes payload"})"},
      {"list_history", "", R"({"limit":2.5})",
       R"({"err":"invalid args `limit` for command `list_history`: invalid type: floating point `2.5`, expected u64"})"},
      {"set_window_theme", "?label=widget", R"({"theme":"dark"})",
       R"({"err":"该操作只能在 Palimar 主窗口执行"})"},
      {"push_project", "", R"({"projectId":"p1"})", R"({"err":"项目不存在"})"},
      {"cleanup_dev_artifacts", "?label=widget", "",
       R"({"ok":{"removed":0,"freed":0,"notes":["清理只能在主窗口执行"],"items":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.query + " " + c.body);
    HttpReply r = invoke(c.command, c.body, c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(invoke("logs_dir_path", "", "?label=other").status, 400);
}

TEST_F(UiHost, RefusesCallsWithoutItsTokenAndRunsNothing) {
  EventStream events(port_, token_);
  ASSERT_TRUE(events.wait_open());
  EXPECT_EQ(http_request(port_, "POST", "/__bridge/invoke/logs_dir_path", "", "").status, 403);
  EXPECT_EQ(http_request(port_, "POST", "/__bridge/invoke/logs_dir_path", token_ + "0", "").status,
            403);
  EXPECT_EQ(
      http_request(port_, "POST", "/__bridge/invoke/logs_dir_path", "x" + token_.substr(1), "")
          .status,
      403);
  EXPECT_EQ(http_request(port_, "POST", "/__bridge/emit/refused", "wrong", "1").status, 403);
  EXPECT_EQ(http_request(port_, "GET", "/__bridge/events?token=wrong", "", "").status, 403);
  EXPECT_EQ(http_request(port_, "POST", "/__bridge/emit/accepted", token_, "2").status, 200);
  // The refused emit never reached the stream: the first event is the accepted one.
  EXPECT_EQ(events.next_test_event(), "event: accepted\ndata: 2");
}

TEST_F(UiHost, StreamsEveryEmittedEventInOrder) {
  EventStream a(port_, token_), b(port_, token_);
  EXPECT_EQ(a.status_line(), "HTTP/1.1 200 OK");
  ASSERT_TRUE(a.wait_open());
  ASSERT_TRUE(b.wait_open());
  ASSERT_EQ(http_request(port_, "POST", "/__bridge/emit/widget-pin-changed", token_, "true").body,
            R"({"ok":null})");
  ASSERT_EQ(http_request(port_, "POST", "/__bridge/emit/widget-shown", token_, "").status, 200);
  ASSERT_EQ(http_request(port_, "POST", "/__bridge/emit/ledger-changed", token_,
                         R"({"at":"早","n":[1,2]})")
                .status,
            200);
  for (EventStream* s : {&a, &b}) {
    EXPECT_EQ(s->next_test_event(), "event: widget-pin-changed\ndata: true");
    EXPECT_EQ(s->next_test_event(), "event: widget-shown\ndata: null");
    EXPECT_EQ(s->next_test_event(), "event: ledger-changed\ndata: {\"at\":\"早\",\"n\":[1,2]}");
  }
}

TEST_F(UiHost, AnswersTheWholeSnapshot) {
  HttpReply r = invoke("get_snapshot", "");
  ASSERT_EQ(r.status, 200);
  const Json body = Json::parse(r.body);
  ASSERT_TRUE(body.contains("ok")) << r.body;
  const palimar::OrderedJson snapshot = palimar::OrderedJson::parse(r.body)["ok"];
  std::vector<std::string> keys;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"projects", "agents", "entries", "proposals", "todos",
                                            "stats", "config", "ledgerPath", "usage", "timing",
                                            "gatewayHijack", "taskUsage", "gatewayCalls",
                                            "chatRuns", "skills"}));
}

TEST_F(UiHost, AnotherProcessAppendingToTheLedgerGivesLedgerChanged) {
  EventStream events(port_, token_);
  ASSERT_TRUE(events.wait_open());
  const std::string ledger = (home_.path() / ".ostrand" / "ledger.jsonl").string();
  // An agent writing its record from its own process, without any lock of ours.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "printf '{\"kind\":\"agent_record\"}\\n' >> \"$1\"", "sh",
            ledger.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The start-up pass ends with a "ledger-changed" of its own, without a time.
  std::string frame = events.next_event();
  while (frame.starts_with("event: ledger-changed\ndata: null")) frame = events.next_event();
  EXPECT_TRUE(std::regex_match(
      frame, std::regex(R"(event: ledger-changed\ndata: "\d{4}-\d\d-\d\dT[^"]+")")))
      << frame;
}

TEST_F(UiHost, EndsWhenItsInputCloses) {
  host_->close_stdin();
  EXPECT_EQ(host_->wait_exit(), 0);
  EXPECT_EQ(host_->rest_of_stdout(), "");
}

TEST_F(UiHost, EndsOnTerminate) {
  host_->terminate();
  EXPECT_EQ(host_->wait_exit(), 0);
}

TEST_F(UiHost, AnswersTheFileDialogFromWhatTheTestQueued) {
  const std::string dialog = "plugin%3Adialog%7Copen";
  const std::string options = R"({"options":{"directory":true}})";
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":null})");
  struct Queued {
    std::string body;
    int status;
  };
  const std::vector<Queued> queued = {
      {R"("/srv/项目 a")", 200},
      {R"(["/a","/b"])", 200},
      {"null", 200},
      {"", 200},
      {"5", 400},
      {R"(["/a",1])", 400},
      {"{", 400},
      {R"({"path":"/a"})", 400},
  };
  for (const Queued& q : queued) {
    SCOPED_TRACE(q.body);
    EXPECT_EQ(http_request(port_, "POST", "/__bridge/dialog", token_, q.body).status, q.status);
  }
  EXPECT_EQ(http_request(port_, "POST", "/__bridge/dialog", "", R"("/refused")").status, 403);
  EXPECT_EQ(http_request(port_, "GET", "/__bridge/dialog", token_, "").status, 405);
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":"/srv/项目 a"})");
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":["/a","/b"]})");
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":null})");
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":null})");
  EXPECT_EQ(invoke(dialog, options).body, R"({"ok":null})");
}

TEST_F(UiHost, CarriesThePageEmitsToEveryWindowAndRefusesUnknownBuiltins) {
  EventStream events(port_, token_);
  ASSERT_TRUE(events.wait_open());
  EXPECT_EQ(invoke("plugin%3Aevent%7Cemit", R"({"payload":1})").body, R"({"err":"事件名无效"})");
  EXPECT_EQ(
      invoke("plugin%3Aevent%7Cemit",
             R"({"event":"palimar-theme-changed","payload":{"mode":"light"}})", "?label=widget")
          .body,
      R"({"ok":null})");
  EXPECT_EQ(events.next_test_event(), "event: palimar-theme-changed\ndata: {\"mode\":\"light\"}");
  // The main page's report of its first frame is taken; the host has nothing to do on it.
  EXPECT_EQ(invoke("plugin%3Awindow%7Cdrawn", "{}").body, R"({"ok":null})");
  EXPECT_EQ(invoke("plugin%3Afs%7Cread", "{}").body,
            R"({"err":"Command plugin:fs|read not found"})");
}

TEST_F(UiHost, ServesOnlyAttachmentFilesAndOnlyWithItsToken) {
  const fs::path store = home_.data_dir() / "attachments";
  fs::create_directories(store / "2026-12");
  ASSERT_TRUE(palimar::common::write_file_atomic(store / "2026-12" / "图 1.png", "PNGDATA"));
  ASSERT_TRUE(palimar::common::write_file_atomic(home_.data_dir() / "config.json", "{}"));
  fs::create_symlink(home_.data_dir() / "config.json", store / "2026-12" / "link.png");
  const std::string inside = (store / "2026-12" / "图 1.png").string();
  auto get = [&](const std::string& token, const std::string& path) {
    return http_request(port_, "GET", "/__asset?token=" + token + "&path=" + encode_component(path),
                        "", "");
  };
  HttpReply ok = get(token_, inside);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNGDATA");
  EXPECT_EQ(get("wrong", inside).status, 403);
  EXPECT_EQ(http_request(port_, "GET", "/__asset?path=" + encode_component(inside), "", "").status,
            403);
  for (const std::string& outside :
       {(store / "2026-12" / ".." / ".." / "config.json").string(),
        (store / "2026-12" / "link.png").string(), (home_.data_dir() / "config.json").string(),
        store.string(), std::string("/etc/passwd"), std::string("2026-12/图 1.png")}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(get(token_, outside).status, 404);
  }
}

TEST(UiHostCommandLine, UsesTheGivenTokenAndRefusesBadArguments) {
  palimar::testing::TempHome home;
  {
    UiHostProcess host({"--token", "t0ken", "--port", "0"});
    EXPECT_TRUE(std::regex_match(host.line(),
                                 std::regex(R"(PALIMAR_UIHOST http://127\.0\.0\.1:\d+/ t0ken)")))
        << host.line();
  }
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--port", "70000"}, std::vector<std::string>{"--port"},
        std::vector<std::string>{"--what"}}) {
    UiHostProcess host(args);
    EXPECT_EQ(host.line(), "");
    EXPECT_EQ(host.wait_exit(), 2);
  }
}

TEST(UiHostStartUp, RunsTheProgramsOwnSetupStep) {
  namespace fs = std::filesystem;
  palimar::testing::TempHome home;
  // What the setup step cleans up: a launch script of a todo last written 15 days ago.
  const fs::path scripts = home.data_dir() / "scripts";
  fs::create_directories(scripts);
  const fs::path old_script = scripts / "todo-old.sh", kept = scripts / "notes-old.sh";
  for (const fs::path& p : {old_script, kept}) {
    ASSERT_TRUE(palimar::common::write_file_atomic(p, "echo"));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 15));
  }
  UiHostProcess host;
  ASSERT_TRUE(host.ready()) << host.line();
  EXPECT_FALSE(fs::exists(old_script));
  EXPECT_TRUE(fs::exists(kept));
  for (const char* dir : {"proposals", "injected/backups", "personas/assets", "security", "inbox"})
    EXPECT_TRUE(fs::is_directory(home.data_dir() / dir)) << dir;
}

}  // namespace

namespace {

// The settings page's view of a fresh profile and the page's first registration.
TEST_F(UiHost, FreshProfileAnswersDefaultSettingsAndRegistersAProject) {
  HttpReply config = invoke("get_config", "");
  ASSERT_EQ(config.status, 200);
  auto parsed = palimar::common::parse_ordered_json(config.body);
  ASSERT_TRUE(parsed) << config.body;
  const auto& value = (*parsed)["ok"];
  const std::vector<std::string> expected_keys = {"autoAllowMaxLines",
                                                  "autoAllowMaxFiles",
                                                  "splitAboveLines",
                                                  "splitAboveFiles",
                                                  "maxCommitsPerHour",
                                                  "blockPush",
                                                  "watchWorkspace",
                                                  "backupKeep",
                                                  "autoCommit",
                                                  "autoRegisterSessionProjects",
                                                  "assistantEnabled",
                                                  "assistantBaseUrl",
                                                  "assistantModel",
                                                  "gatewayEnabled",
                                                  "gatewayPort",
                                                  "gatewayOpenaiUpstream",
                                                  "gatewayAnthropicUpstream",
                                                  "companionEnabled",
                                                  "companionPort",
                                                  "companionLan",
                                                  "relayEnabled",
                                                  "relayHost",
                                                  "relayUser",
                                                  "relayKey",
                                                  "relayRemotePort",
                                                  "relayPublicUrl",
                                                  "relayOfficial",
                                                  "meshUrl",
                                                  "relayRemoteUrl",
                                                  "relayRemoteBase",
                                                  "widgetMini"};
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, expected_keys);
  EXPECT_TRUE(fs::exists(home_.path() / ".ostrand" / "config.json"));

  const fs::path project = home_.path() / "work" / "shop";
  fs::create_directories(project);
  HttpReply added = invoke("add_project", Json{{"path", project.string()}}.dump());
  ASSERT_EQ(added.status, 200);
  auto answer = palimar::common::parse_json(added.body);
  ASSERT_TRUE(answer) << added.body;
  ASSERT_TRUE(answer->contains("ok")) << added.body;
  EXPECT_EQ((*answer)["ok"]["name"], "shop");
  const std::string registry =
      palimar::testing::read_text(home_.path() / ".ostrand" / "projects.json");
  EXPECT_NE(registry.find(project.string()), std::string::npos);

  // Adding the same folder again answers the stored record, not a second one.
  HttpReply again = invoke("add_project", Json{{"path", project.string()}}.dump());
  auto same = palimar::common::parse_json(again.body);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["ok"]["id"], (*answer)["ok"]["id"]) << again.body;
  // A project that already has an agent's instruction file is registered for that agent,
  // and its contract lands in that file next to the user's own text.
  const fs::path tool = home_.path() / "work" / "tool";
  palimar::testing::write_text(tool / "CLAUDE.md", "# my notes\n");
  HttpReply hinted = invoke("add_project", Json{{"path", tool.string()}}.dump());
  auto with_hints = palimar::common::parse_json(hinted.body);
  ASSERT_TRUE(with_hints) << hinted.body;
  const auto agents = (*with_hints)["ok"]["agents"];
  EXPECT_NE(std::find(agents.begin(), agents.end(), Json("claude-code")), agents.end())
      << hinted.body;
  const std::string claude_md = palimar::testing::read_text(tool / "CLAUDE.md");
  EXPECT_EQ(claude_md.rfind("# my notes\n", 0), 0u);
  EXPECT_NE(claude_md.find("<!-- ostrand:contract"), std::string::npos) << claude_md;

  // A folder that does not exist is refused and nothing is added.
  HttpReply missing =
      invoke("add_project", Json{{"path", (home_.path() / "nope").string()}}.dump());
  auto refused = palimar::common::parse_json(missing.body);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["err"], "目录不存在：" + (home_.path() / "nope").string());
}

}  // namespace

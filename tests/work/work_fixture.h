#pragma once
// A temp profile with a ledger written line by line and two registered projects.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/temp_home.h"
#include "work/dispatch.h"

namespace palimar::work::testing {

namespace fs = std::filesystem;

// Finds only the agents a test installs: no sessions, records, marker files or running
// agents. An agent can be started when it has a command line, or any with `any_launchable`.
struct TestExecutors : ExecutorSources {
  std::vector<agents::DetectedAgent> installed;
  bool any_launchable = false;

  std::vector<agents::DetectedAgent> detected() const override { return installed; }
  std::vector<agents::AgentSession> sessions() const override { return {}; }
  // An empty list, not a null pointer, so a caller can walk it without a check.
  store::LedgerList ledger() const override {
    return std::make_shared<const std::vector<store::LedgerEntry>>();
  }
  std::vector<std::string> project_hints(const std::string&) const override { return {}; }
  std::vector<std::string> running_agent_ids() const override { return {}; }
  bool launchable(const agents::DetectedAgent& a) const override {
    return any_launchable || a.command.has_value();
  }
};

// A dispatch host each test sets up with what it needs; what it leaves empty does
// nothing (no agent, no clipboard, no app, no terminal, no gateway).
struct TestDispatch : DispatchHost {
  TestExecutors sources;
  // Calling an empty std::function throws, so each override that uses a callback tests it first.
  std::function<Status(const std::string& script, const std::string& title, const std::string& dir)>
      on_launch_terminal;
  std::function<void(const std::string& text)> on_copy;
  std::function<bool(const agents::DetectedAgent& agent, const std::string& dir)> on_open_app;
  std::function<platform::IdeInputResult(const std::string& agent_id, const std::string& text,
                                         const std::string& title_hint)>
      on_hand_over;
  std::function<std::optional<GatewayEnv>(const std::string& project_name)> on_gateway_urls;

  const ExecutorSources& executors() const override { return sources; }
  // Without a callback the default Status reads as success, so a test that must rule out a start
  // has to record the call itself.
  Status launch_terminal(const std::string& script, const std::string& title,
                         const std::string& dir) override {
    return on_launch_terminal ? on_launch_terminal(script, title, dir) : Status{};
  }
  void copy_to_clipboard(const std::string& text) override {
    if (on_copy) on_copy(text);
  }
  bool open_app(const agents::DetectedAgent& agent, const std::string& dir) override {
    return on_open_app && on_open_app(agent, dir);
  }
  platform::IdeInputResult hand_over_to_ide(const std::string& agent_id, const std::string& text,
                                            const std::string& title_hint) override {
    if (on_hand_over) return on_hand_over(agent_id, text, title_hint);
    platform::IdeInputResult none;
    none.outcome = platform::IdeInputOutcome::kNoEdit;
    return none;
  }
  std::optional<GatewayEnv> gateway_urls(const std::string& project_name) override {
    return on_gateway_urls ? on_gateway_urls(project_name) : std::nullopt;
  }
};

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.data_dir() / "inbox");
    fs::create_directories(home_.data_dir() / "injected/backups");
    app_dir_ = home_.path() / "code/app";
    fs::create_directories(app_dir_);
    store::Project app;
    app.id = "p-app";
    app.name = "app";
    app.path = app_dir_.string();
    app.added_at = "2025-01-01T00:00:00Z";
    // Copied to share `added_at`; id, name and path are replaced. Unlike code/app, the code/web
    // folder is registered but not created here.
    store::Project web = app;
    web.id = "p-web";
    web.name = "web";
    web.path = (home_.path() / "code/web").string();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // projects.
    ASSERT_TRUE(store::save_projects({app, web}));
  }

  // Appends one raw ledger line, as an agent would.
  void line(const std::string& text) {
    // The argument reads the old text before write_text runs, so the file is rewritten whole with
    // one line more.
    palimar::testing::write_text(store::ledger_path(), ledger_text() + text + "\n");
    store::invalidate_ledger_cache();
  }
  void todo(const std::string& id, const std::string& created, const std::string& project = "app",
            const std::string& extra = "") {
    line(R"({"id":")" + id + R"(","type":"todo","timestamp":")" + created + R"(","project":")" +
         project + R"(","agent":"Palimar","summary":"do )" + id + "\"" + extra + "}");
  }
  void update(const std::string& todo_id, const std::string& status, const std::string& at) {
    line(R"({"type":"todo_update","todoId":")" + todo_id + R"(","status":")" + status +
         R"(","timestamp":")" + at + R"(","agent":"codex"})");
  }
  std::string ledger_text() {
    return fs::exists(store::ledger_path()) ? palimar::testing::read_text(store::ledger_path())
                                            : "";
  }
  fs::path backups() { return store::backups_dir(); }
  // Counts regular files directly in the folder: two files and a subfolder give 2. A missing
  // folder makes the iterator throw.
  size_t backup_count() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(backups())) n += e.is_regular_file();
    return n;
  }

  palimar::testing::TempHome home_;
  fs::path app_dir_;
};

}  // namespace palimar::work::testing

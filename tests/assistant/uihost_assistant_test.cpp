// The agent manager behind palimar-uihost, as the page drives it, with a scripted model on
// 127.0.0.1: what its tools change reaches the files the agents read at once.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "assistant_fixture.h"
#include "store/ledger.h"
#include "support/uihost_process.h"
#include "work/inbox.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

// Plain HTTP on loopback needs neither a key nor the test CA.
class PlainScriptedModel {
 public:
  PlainScriptedModel()
      : server_([this](const testing::ServedRequest&) {
          // Requests are answered on the server's side while the test queues answers, so both take
          // the lock.
          std::lock_guard lock(mutex_);
          // Served once the queue is empty: a reply without actions, so a further request in the
          // same turn brings no more tool calls.
          std::string content = R"({"reply":"好了"})";
          if (!answers_.empty()) {
            content = answers_.front();
            answers_.pop_front();
          }
          return testing::ServedAnswer{
              200, {{"Content-Type", "application/json"}}, testing::completion_body(content), {}};
        }) {}
  void then(const Json& actions) {
    std::lock_guard lock(mutex_);
    answers_.push_back(Json{{"actions", actions}}.dump());
  }
  std::string base_url() const { return server_.url("/v1"); }

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;
  // Declared last and so destroyed first, before the mutex and the queue that its handler uses.
  testing::TestHttpServer server_;
};

TEST(UiHostAssistant, TodoToolsRewriteTheProjectsInboxAtOnce) {
  if (!fs::exists(testing::uihost_binary())) GTEST_SKIP() << "palimar-uihost is not built";
  testing::TempHome home;
  PlainScriptedModel model;
  testing::write_assistant_config(model.base_url());
  testing::register_test_project(home.path() / "alpha", "p1", "Alpha");
  // Started after the config and the project are written, and destroyed before the model and the
  // temp home it works with.
  testing::UiHostProcess host;
  ASSERT_TRUE(host.ready()) << host.line();
  auto manage = [&](const std::string& ask) {
    Json r = host.invoke(
        "assistant_manage",
        {{"messages", Json::array({{{"role", "user"}, {"content", ask}}})}, {"mode", "manage"}});
    // An ASSERT would not compile in a lambda that returns a value, so the callers check "ok"
    // again before they read into it.
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r;
  };
  const fs::path inbox = work::todo_inbox_path("Alpha");

  model.then(
      Json::array({{{"tool", "create_todo"},
                    {"args", {{"project_id", "p1"}, {"content", "write the release notes"}}}}}));
  Json made = manage("add a todo");
  ASSERT_TRUE(made.contains("ok"));
  ASSERT_EQ(made["ok"]["actions"].size(), 1u) << made.dump();
  EXPECT_TRUE(made["ok"]["actions"][0]["ok"].get<bool>()) << made.dump();
  // Read from the test's own process, so the host must have written the inbox to disk before it
  // answered.
  EXPECT_NE(testing::read_text(inbox).find("write the release notes"), std::string::npos);

  const auto ledger = store::read_ledger();
  std::string id;
  for (const auto& e : *ledger)
    if (e.kind == "todo") id = e.id;
  ASSERT_FALSE(id.empty());
  model.then(Json::array(
      {{{"tool", "set_todo_status"}, {"args", {{"todo_id", id}, {"status", "done"}}}}}));
  Json moved = manage("it is done");
  ASSERT_TRUE(moved.contains("ok"));
  EXPECT_TRUE(moved["ok"]["actions"][0]["ok"].get<bool>()) << moved.dump();
  EXPECT_FALSE(fs::exists(inbox)) << testing::read_text(inbox);
}

}  // namespace
}  // namespace palimar::assistant

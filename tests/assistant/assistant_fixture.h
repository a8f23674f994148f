#pragma once
// What the assistant's suites share: a temp profile with the assistant's settings, a key
// store in memory in place of the keyring, a scripted OpenAI-compatible endpoint over TLS
// on 127.0.0.1 that records every request, and registered projects.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "assistant/assistant_key.h"
#include "assistant/chat_client.h"
#include "assistant/tools.h"
#include "common/json.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"

namespace palimar::testing {

// The keyring's stand-in; `fail` makes every change fail as a locked keyring would.
struct MemoryKeyStore final : assistant::KeyStore {
  // Mutable because the KeyStore interface is const even for changes. Tests can also reach the map
  // directly, without the lock the methods take.
  mutable std::map<std::string, std::string> entries;
  bool fail = false;
  mutable std::mutex mutex;

  Result<std::optional<std::string>> read(std::string_view account) const override {
    std::lock_guard lock(mutex);
    auto it = entries.find(std::string(account));
    // An unknown account is a normal answer, an empty optional, not an error. `fail` is not looked
    // at here, so stored keys stay readable while changes are refused.
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status store(std::string_view account, std::string_view secret) const override {
    std::lock_guard lock(mutex);
    // The check comes before the map is touched, so a refused change leaves the old secret in
    // place.
    if (fail) return make_error("the keyring is locked");
    entries[std::string(account)] = std::string(secret);
    return {};
  }
  Status remove(std::string_view account) const override {
    std::lock_guard lock(mutex);
    if (fail) return make_error("the keyring is locked");
    // Removing an account that is not there succeeds as well.
    entries.erase(std::string(account));
    return {};
  }
};

// The assistant's keys over the memory store, for one test.
class KeyStoreScope {
 public:
  // The ring is built in the constructor's body, when `keys` already exists. `keys` is also
  // declared first, so it outlives the ring.
  KeyStoreScope() { restart(); }
  // What a restart sees: the same keyring, the key typed in the last run gone.
  void restart() { ring = std::make_unique<assistant::AssistantKeys>(keys); }
  // This survives restart() while the ring is replaced, so a reference to the old ring must not be
  // used after a restart.
  MemoryKeyStore keys;
  std::unique_ptr<assistant::AssistantKeys> ring;
};

// The tools' links with what each test sets; the rest answers as nothing is linked: no
// todos, no usage, and the not-ready text for every operation.
struct FakeToolLinks : assistant::ToolLinks {
  // Takes the operation's public name, which can differ from the method's: describe_todo_executor
  // answers "该功能尚未就绪：preview_todo_agent".
  static std::string not_ready(std::string_view name) {
    return "该功能尚未就绪：" + std::string(name);
  }
  // A test assigns its own function to one of these fields to change a single answer. The
  // overrides below are const, which still works because calling a std::function does not change
  // it. Leaving a field empty is not allowed, since calling an empty std::function throws.
  std::function<std::vector<work::Todo>(const store::LedgerList&)> on_derive_todos =
      [](const store::LedgerList&) { return std::vector<work::Todo>{}; };
  std::function<Status(const std::string&, const std::string&)> on_set_todo_status =
      [](const std::string&, const std::string&) -> Status {
    return make_error(not_ready("set_todo_status"));
  };
  std::function<Result<store::LedgerEntry>(const std::string&, const std::string&,
                                           const std::string&)>
      on_append_app_entry = [](const std::string&, const std::string&,
                               const std::string&) -> Result<store::LedgerEntry> {
    return make_error(not_ready("append_app_entry"));
  };
  std::function<void()> on_refresh_todo_inboxes = [] {};
  std::function<OrderedJson()> on_build_usage_summary = [] { return OrderedJson::array(); };
  std::function<OrderedJson(const std::vector<store::Project>&, const std::vector<work::Todo>&,
                            const store::LedgerList&)>
      on_compute_project_timing =
          [](const auto&, const auto&, const auto&) { return OrderedJson::array(); };
  // The zero is written as int64_t so that the lambda's result has the type the field declares.
  std::function<int64_t(const store::LedgerList&)> on_today_work_minutes =
      [](const store::LedgerList&) { return int64_t{0}; };
  std::function<OrderedJson()> on_summarize_todo_usage = [] { return OrderedJson::array(); };
  std::function<void(const std::string&)> on_resync_agent_context = [](const std::string&) {};
  std::function<void(const std::string&)> on_resync_pool_agents = [](const std::string&) {};
  store::QuietProjectHooks hooks;
  assistant::FetchReach reach;

  std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const override {
    return on_derive_todos(ledger);
  }
  Status set_todo_status(const std::string& id, const std::string& status) const override {
    return on_set_todo_status(id, status);
  }
  // This operation, like describe_todo_executor, run_todo and dispatch_todo, has no field to
  // replace: it fails whatever the test sets, and a test that needs it has to override the method.
  Status delete_todo_records(const std::string&) const override {
    return make_error(not_ready("delete_todo"));
  }
  Result<std::string> describe_todo_executor(const std::string&) const override {
    return make_error(not_ready("preview_todo_agent"));
  }
  Result<std::string> run_todo(const std::string&, const std::optional<std::string>&,
                               const std::string&) const override {
    return make_error(not_ready("run_todo"));
  }
  Result<std::string> dispatch_todo(const std::string&) const override {
    return make_error(not_ready("dispatch_todo"));
  }
  void refresh_todo_inboxes() const override { on_refresh_todo_inboxes(); }
  Result<store::LedgerEntry> append_app_entry(const std::string& project, const std::string& kind,
                                              const std::string& content) const override {
    return on_append_app_entry(project, kind, content);
  }
  OrderedJson build_usage_summary() const override { return on_build_usage_summary(); }
  OrderedJson compute_project_timing(const std::vector<store::Project>& projects,
                                     const std::vector<work::Todo>& todos,
                                     const store::LedgerList& ledger) const override {
    return on_compute_project_timing(projects, todos, ledger);
  }
  int64_t today_work_minutes(const store::LedgerList& ledger) const override {
    return on_today_work_minutes(ledger);
  }
  OrderedJson summarize_todo_usage() const override { return on_summarize_todo_usage(); }
  std::vector<std::string> agent_contract_files(const std::string&) const override { return {}; }
  void resync_agent_context(const std::string& id) const override { on_resync_agent_context(id); }
  void resync_pool_agents(const std::string& id) const override { on_resync_pool_agents(id); }
  // Answers a reference into this object, so the links must live as long as whoever holds the
  // hooks. fetch_reach answers a copy, so a later change to `reach` is seen from the next call on.
  const store::ProjectHooks& project_hooks() const override { return hooks; }
  assistant::FetchReach fetch_reach() const override { return reach; }
};

// Starts from the default config and not the saved one, so a call also puts earlier changes to
// other settings back to their defaults.
inline void write_assistant_config(const std::string& base_url, const std::string& model = "m1",
                                   bool enabled = true) {
  store::Config c = store::default_config();
  c.assistant_enabled = enabled;
  c.assistant_base_url = base_url;
  c.assistant_model = model;
  std::filesystem::create_directories(store::config_path().parent_path());
  Status saved = store::save_config(c);
  // Throws so that a failed save ends the test here, rather than letting it go on with default
  // settings.
  if (!saved) throw std::runtime_error("config: " + saved.error());
}

inline store::Project register_test_project(const std::filesystem::path& dir, const std::string& id,
                                            const std::string& name) {
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(store::projects_path().parent_path());
  // Loads the saved list and appends to it, so repeated calls add up. The id is not checked, and
  // registering the same one twice leaves two projects with it.
  auto projects = store::load_projects();
  store::Project p;
  p.id = id;
  p.name = name;
  p.path = dir.string();
  projects.push_back(p);
  Status saved = store::save_projects(projects);
  if (!saved) throw std::runtime_error("projects: " + saved.error());
  return p;
}

// A chat-completion body whose first choice carries `content`.
inline std::string completion_body(const std::string& content) {
  // For the content hi this gives {"choices":[{"message":{"content":"hi"}}]}. Quotes and line
  // breaks in the content are escaped by the JSON library, so a test can pass JSON text as the
  // reply.
  Json body = {{"choices", Json::array({Json{{"message", {{"content", content}}}}})}};
  return common::dump_json(body);
}

// The scripted endpoint: answers from a queue (the last answer repeats once it is
// empty), records bodies.
class ScriptedModel {
 public:
  ScriptedModel()
      : server_(
            [this](const ServedRequest& r) {
              // Requests are answered while the test may still be adding answers, so the queue and
              // last_ are guarded together.
              std::lock_guard lock(mutex_);
              (void)r;
              // After reply("a") and reply("b"), three requests get a, b and b. An answer added
              // later is used by the next request. What the request asks for plays no part in the
              // choice.
              if (!answers_.empty()) {
                last_ = answers_.front();
                answers_.pop_front();
              }
              return last_;
            },
            ca_.issue_server_identity()) {}

  // The endpoint that trusts this model's certificate and sends the keys of `keys`.
  assistant::ChatEndpoint endpoint(const assistant::AssistantKeys& keys,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // Trusts just this object's own test CA, so the TLS check stays in force during the tests. A
    // short timeout lets a test see a slow answer fail without waiting a minute.
    return {keys, ca_.cert_pem(), timeout};
  }

  // The plain success case with status 200; answer() takes any status or body for the failure
  // cases.
  void reply(const std::string& content) { answer({200, {}, completion_body(content), {}}); }
  void answer(ServedAnswer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  std::string base_url() const { return server_.url("/v1"); }
  std::vector<ServedRequest> requests() const { return server_.requests(); }

 private:
  // ca_ is declared before server_ because the constructor asks it for the server's identity.
  TestCa ca_;
  std::mutex mutex_;
  std::deque<ServedAnswer> answers_;
  // Answers requests that come before a test has scripted anything: a valid completion whose
  // content is an empty JSON object.
  ServedAnswer last_{200, {}, completion_body("{}"), {}};
  // Declared last, so the server is built after the queue, the mutex and last_ that its handler
  // uses, and is destroyed before them.
  TestHttpServer server_;
};

}  // namespace palimar::testing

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
#include "common/json.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/project.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"

namespace palimar::testing {

// The keyring's stand-in; `fail` makes every change fail as a locked keyring would.
struct MemoryKeyStore {
  std::map<std::string, std::string> entries;
  bool fail = false;
  std::mutex mutex;

  assistant::KeyStore store() {
    return {[this](std::string_view account) -> Result<std::optional<std::string>> {
              std::lock_guard lock(mutex);
              auto it = entries.find(std::string(account));
              if (it == entries.end()) return std::optional<std::string>();
              return std::optional<std::string>(it->second);
            },
            [this](std::string_view account, std::string_view secret) -> Status {
              std::lock_guard lock(mutex);
              if (fail) return make_error("the keyring is locked");
              entries[std::string(account)] = std::string(secret);
              return {};
            },
            [this](std::string_view account) -> Status {
              std::lock_guard lock(mutex);
              if (fail) return make_error("the keyring is locked");
              entries.erase(std::string(account));
              return {};
            }};
  }
};

// The assistant's keys over the memory store, for one test.
class KeyStoreScope {
 public:
  KeyStoreScope() { restart(); }
  // What a restart sees: the same keyring, the key typed in the last run gone.
  void restart() { ring = std::make_unique<assistant::AssistantKeys>(keys.store()); }
  MemoryKeyStore keys;
  std::unique_ptr<assistant::AssistantKeys> ring;
};

inline void write_assistant_config(const std::string& base_url, const std::string& model = "m1",
                                   bool enabled = true) {
  store::Config c = store::default_config();
  c.assistant_enabled = enabled;
  c.assistant_base_url = base_url;
  c.assistant_model = model;
  std::filesystem::create_directories(store::config_path().parent_path());
  Status saved = store::save_config(c);
  if (!saved) throw std::runtime_error("config: " + saved.error());
}

inline store::Project register_test_project(const std::filesystem::path& dir, const std::string& id,
                                            const std::string& name) {
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(store::projects_path().parent_path());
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
              std::lock_guard lock(mutex_);
              (void)r;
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
    return {keys, ca_.cert_pem(), timeout};
  }

  void reply(const std::string& content) { answer({200, {}, completion_body(content), {}}); }
  void answer(ServedAnswer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
  }
  std::string base_url() const { return server_.url("/v1"); }
  std::vector<ServedRequest> requests() const { return server_.requests(); }

 private:
  TestCa ca_;
  std::mutex mutex_;
  std::deque<ServedAnswer> answers_;
  ServedAnswer last_{200, {}, completion_body("{}"), {}};
  TestHttpServer server_;
};

}  // namespace palimar::testing

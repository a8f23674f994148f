#pragma once
// The assistant's API key and the status the settings page shows. The key is looked for
// in this order: the one typed in this run (memory), the keyring entry, the environment
// variable PALIMAR_API_KEY. An endpoint whose host is a loopback address needs none.
//
// Every lookup may reach the keyring (an unlock prompt waits for the user), so none may
// run on the window's thread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "store/config.h"

namespace palimar::assistant {

inline constexpr std::string_view kKeyAccount = "assistant-api-key";
inline constexpr std::string_view kKeyOriginAccount = "assistant-api-key-origin";
inline constexpr std::string_view kKeyVariable = "PALIMAR_API_KEY";

struct AssistantStatus {
  bool enabled = false;
  bool key_present = false;
  std::string base_url;
  std::string model;
  std::string detail;
  std::string key_source;  // "memory", "keyring", "env", "local" or "none"
};

OrderedJson assistant_status_to_value(const AssistantStatus& status);

// Where the keyring calls go; tests give a store in memory in place of the desktop keyring.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // None when the account has no entry.
  virtual Result<std::optional<std::string>> read(std::string_view account) const = 0;
  virtual Status store(std::string_view account, std::string_view secret) const = 0;
  virtual Status remove(std::string_view account) const = 0;
};
// The desktop's credential store. It holds nothing of its own, so every caller shares it.
const KeyStore& desktop_key_store();

// True when the URL's host, parsed, is 127.0.0.0/8, [::1] or "localhost" (any case).
bool is_loopback_base_url(std::string_view url);

// The key typed in this run and the store behind it. The application owns one; a new
// one over the same store is what a restart sees. `store` must outlive it.
class AssistantKeys {
 public:
  explicit AssistantKeys(const KeyStore& store = desktop_key_store());
  AssistantKeys(const AssistantKeys&) = delete;
  AssistantKeys& operator=(const AssistantKeys&) = delete;

  // The key to send to `base_url`, none when no source has one for it. A key typed (or
  // stored) while another origin was configured is not sent to this one. Never fails.
  std::optional<std::string> api_key(std::string_view base_url) const;

  AssistantStatus resolve(const store::Config& config) const;

  // Sets (trimmed, non-blank) or clears the key in memory and in the keyring. A keyring
  // that refuses the change is reported ("保存密钥到系统凭据管理器失败：{}"); the memory
  // key is still changed, so the running program uses what the user typed.
  Result<AssistantStatus> set(const std::optional<std::string>& key);

 private:
  struct MemoryKey {
    std::string key;
    std::string origin;   // of the base URL the key was typed for
    bool stored = false;  // the keyring took it too
  };
  struct Lookup;
  Lookup look_up(std::string_view base_url) const;
  std::optional<MemoryKey> memory_copy() const;

  const KeyStore& store_;
  mutable std::mutex mutex_;
  std::optional<MemoryKey> memory_;
};

}  // namespace palimar::assistant

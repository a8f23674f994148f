#pragma once
// The assistant's API key and the status the settings page shows. The key is looked for
// in this order: the one typed in this run (memory), the keyring entry, the environment
// variable PALIMAR_API_KEY. An endpoint whose host is a loopback address needs none.
//
// Every lookup may reach the keyring (an unlock prompt waits for the user), so none may
// run on the window's thread.

#include <functional>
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

// Where the keyring calls go; tests put a fake in place of the desktop keyring.
struct KeyStore {
  std::function<Result<std::optional<std::string>>(std::string_view account)> read;
  std::function<Status(std::string_view account, std::string_view secret)> store;
  std::function<Status(std::string_view account)> remove;
};
KeyStore desktop_key_store();
// Replaces the store for the rest of the process (tests); returns the previous one.
KeyStore set_key_store(KeyStore store);

// The key to send to `base_url`, none when no source has one for it. A key typed (or
// stored) while another origin was configured is not sent to this one. Never fails.
std::optional<std::string> assistant_api_key(std::string_view base_url);

// True when the URL's host, parsed, is 127.0.0.0/8, [::1] or "localhost" (any case).
bool is_loopback_base_url(std::string_view url);

AssistantStatus resolve_assistant_key(const store::Config& config);

// Sets (trimmed, non-blank) or clears the key in memory and in the keyring. A keyring
// that refuses the change is reported ("保存密钥到系统凭据管理器失败：{}"); the memory key
// is still changed, so the running program uses what the user typed.
Result<AssistantStatus> set_assistant_key(const std::optional<std::string>& key);

// Forgets the memory key (tests).
void clear_memory_key();

}  // namespace palimar::assistant

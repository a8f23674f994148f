/*
 * Finds the API key that may be sent to a given base URL and describes the result for the settings
 * page. api_key and resolve share look_up, so the status shown follows the same choice as the key
 * sent. set changes the memory copy first, then the keyring, and answers with a fresh resolve. The
 * mutex guards only the memory copy; keyring calls run outside it, as they may wait for the user.
 */
#include "assistant/assistant_key.h"

#include <cstdlib>
#include <mutex>

#include "common/text.h"
#include "net/http_client.h"
#include "platform/credentials.h"

namespace palimar::assistant {
namespace {

// Reduces a base URL to scheme, host and port, the part a key is bound to. Changing only the path
// of the configured address therefore keeps the key usable.
std::string origin_of(std::string_view base_url) {
  return net::http_origin(common::trim(base_url));
}

struct StoredKey {
  std::string key;
  std::string origin;  // empty: stored without a binding
};

// A failed read, a missing entry and a blank secret all come back as none, which lets look_up go
// on to the environment variable.
std::optional<StoredKey> stored_key(const KeyStore& store) {
  auto secret = store.read(kKeyAccount);
  if (!secret || !*secret) return std::nullopt;
  std::string key(common::trim(**secret));
  if (key.empty()) return std::nullopt;
  StoredKey out{key, ""};
  if (auto origin = store.read(kKeyOriginAccount); origin && *origin)
    out.origin = std::string(common::trim(**origin));
  return out;
}

std::optional<std::string> env_key() {
  // getenv needs a terminated string, hence the copy of the string_view. The returned pointer
  // refers to the environment, not to that temporary.
  const char* value = std::getenv(std::string(kKeyVariable).c_str());
  if (!value) return std::nullopt;
  std::string key(common::trim(value));
  if (key.empty()) return std::nullopt;
  return key;
}

// A key bound to another origin than the configured one is held back, so a changed base
// URL never receives the key typed for the old one.
bool bound_elsewhere(const std::string& key_origin, std::string_view base_url) {
  return !key_origin.empty() && key_origin != origin_of(base_url);
}

}  // namespace

OrderedJson assistant_status_to_value(const AssistantStatus& s) {
  OrderedJson v = OrderedJson::object();
  v["enabled"] = s.enabled;
  v["keyPresent"] = s.key_present;
  v["baseUrl"] = s.base_url;
  v["model"] = s.model;
  v["detail"] = s.detail;
  v["keySource"] = s.key_source;
  return v;
}

namespace {

class DesktopKeyStore final : public KeyStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) const override {
    return platform::read_credential(account);
  }
  Status store(std::string_view account, std::string_view secret) const override {
    return platform::store_credential(account, secret);
  }
  Status remove(std::string_view account) const override {
    return platform::delete_credential(account);
  }
};

}  // namespace

const KeyStore& desktop_key_store() {
  static const DesktopKeyStore store;
  return store;
}

AssistantKeys::AssistantKeys(const KeyStore& store) : store_(store) {}

struct AssistantKeys::Lookup {
  std::optional<std::string> key;
  std::string source;  // "memory", "keyring", "env" or empty
  bool held_back = false;
  bool memory_only = false;  // a memory key the keyring refused
};

// Hands out a copy so that the lock is released before look_up goes on to a keyring read.
std::optional<AssistantKeys::MemoryKey> AssistantKeys::memory_copy() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

AssistantKeys::Lookup AssistantKeys::look_up(std::string_view base_url) const {
  Lookup out;
  if (auto m = memory_copy()) {
    if (!bound_elsewhere(m->origin, base_url)) return {m->key, "memory", false, !m->stored};
    // A memory key bound elsewhere also ends the search of the keyring; only the environment is
    // still asked.
    out.held_back = true;
  } else if (auto s = stored_key(store_)) {
    if (!bound_elsewhere(s->origin, base_url)) return {s->key, "keyring", false};
    out.held_back = true;
  }
  // held_back travels along even when the variable supplies a key, and resolve mentions it only if
  // no source did.
  if (auto e = env_key()) return {e, "env", out.held_back};
  return out;
}

std::optional<std::string> AssistantKeys::api_key(std::string_view base_url) const {
  return look_up(base_url).key;
}

bool is_loopback_base_url(std::string_view url) {
  const std::string origin = net::http_origin(common::trim(url));
  if (origin.empty()) return false;
  // origin: scheme://host:port, lower case
  std::string_view rest(origin);
  rest.remove_prefix(rest.find("://") + 3);
  // The last colon is the one before the port, so "[::1]:8080" gives the host "[::1]" although the
  // address has colons of its own.
  std::string_view host = rest.substr(0, rest.rfind(':'));
  if (host == "localhost" || host == "[::1]") return true;
  if (!common::starts_with(host, "127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

AssistantStatus AssistantKeys::resolve(const store::Config& config) const {
  AssistantStatus s;
  s.enabled = config.assistant_enabled;
  s.base_url = config.assistant_base_url;
  s.model = config.assistant_model;
  const Lookup found = look_up(config.assistant_base_url);
  if (!found.source.empty()) {
    s.key_source = found.source;
  } else if (is_loopback_base_url(config.assistant_base_url)) {
    s.key_source = "local";
  } else {
    s.key_source = "none";
  }
  // "local" counts as present too: the flag means that no key is missing, not that one was found.
  s.key_present = s.key_source != "none";
  if (!s.enabled) {
    s.detail = "未启用：在设置中打开 API 助理后可用";
  } else if (found.held_back && s.key_source == "none") {
    s.detail = "API 地址已更改：旧密钥不会发往新地址，请重新填入密钥";
  } else if (s.key_source == "memory" && found.memory_only) {
    s.detail = "密钥只在本次运行内存中：系统凭据管理器不可用，重启后需要重新填入";
  } else if (s.key_source == "memory") {
    s.detail = "密钥已在本次运行中设置，并已保存到系统凭据管理器";
  } else if (s.key_source == "keyring") {
    s.detail = "密钥已保存在系统凭据管理器";
  } else if (s.key_source == "env") {
    s.detail = "使用环境变量 " + std::string(kKeyVariable);
  } else if (s.key_source == "local") {
    s.detail = "本地模型端点，无需密钥";
  } else {
    s.detail = "已启用，但还没有 API Key；填入后会保存到系统凭据管理器";
  }
  return s;
}

Result<AssistantStatus> AssistantKeys::set(const std::optional<std::string>& key) {
  const store::Config config = store::load_config();
  std::string trimmed = key ? std::string(common::trim(*key)) : std::string();
  const std::string origin = origin_of(config.assistant_base_url);
  {
    std::lock_guard lock(mutex_);
    if (trimmed.empty()) {
      memory_.reset();
    } else {
      memory_ = MemoryKey{trimmed, origin};
    }
  }
  // The lock is already released here. Between this point and the check below, another call to set
  // may replace the memory key.
  const KeyStore& store = store_;
  Status saved;
  if (trimmed.empty()) {
    saved = store.remove(kKeyAccount);
    if (saved) saved = store.remove(kKeyOriginAccount);
  } else {
    saved = store.store(kKeyAccount, trimmed);
    // The origin is written only after the key was accepted, and a failure of either step is
    // reported as an error.
    if (saved) saved = store.store(kKeyOriginAccount, origin);
  }
  if (!saved) return make_error("保存密钥到系统凭据管理器失败：" + saved.error());
  if (!trimmed.empty()) {
    std::lock_guard lock(mutex_);
    // Compared again because the key may have changed while the keyring was busy; marking a newer
    // key as stored would hide that it exists only in memory.
    if (memory_ && memory_->key == trimmed) memory_->stored = true;
  }
  return resolve(config);
}

}  // namespace palimar::assistant

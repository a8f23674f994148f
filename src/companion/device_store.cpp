/*
 * Keeps the paired phones in one JSON file and moves their secrets from that file into the desktop
 * keyring. Changes go load, edit, save: the store is read whole, altered in memory and written
 * back whole, so a writer has to hold device_store_lock from the load to the save. Migrating and
 * the bookkeeping after a request take that lock themselves, while loading and saving leave it to
 * the caller. Decoded keys sit in a cache under its own mutex, which is taken inside the store
 * lock and not the other way round.
 */
#include "companion/device_store.h"

#include <atomic>
#include <climits>
#include <map>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "companion/server.h"
#include "platform/credentials.h"
#include "store/paths.h"

namespace palimar::companion {
namespace {

// Only `id` and `secret` are required, and the secret may be an empty string. Another field that
// is missing or of the wrong type keeps the default from Device, so `"paired": 1` reads as not
// paired.
std::optional<Device> device_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  Device d;
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = v.find(key);
    if (it == v.end()) return false;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("id", d.id) || !text("secret", d.secret)) return std::nullopt;
  text("name", d.name);
  text("lastPeer", d.last_peer);
  auto integer = [&](const char* key, int64_t& out) {
    auto it = v.find(key);
    if (it != v.end() && it->is_number_integer()) out = it->get<int64_t>();
  };
  integer("createdAt", d.created_at);
  integer("expiresAt", d.expires_at);
  integer("lastSeenAt", d.last_seen_at);
  auto flag = [&](const char* key, bool& out) {
    auto it = v.find(key);
    if (it != v.end() && it->is_boolean()) out = it->get<bool>();
  };
  flag("revoked", d.revoked);
  flag("paired", d.paired);
  // Only a record that never had scopes gets the defaults. A list that is not all texts
  // grants nothing: the file is one an agent may have edited, so doubt means no access.
  auto scopes = v.find("scopes");
  if (scopes == v.end()) {
    d.scopes = default_device_scopes();
  } else if (scopes->is_array()) {
    // A value that is neither missing nor a list, null included, takes neither branch and leaves
    // the scopes empty. `["read", 5]` also ends up empty, not as `read` alone.
    for (const auto& s : *scopes) {
      if (!s.is_string()) {
        d.scopes.clear();
        break;
      }
      d.scopes.push_back(s.get<std::string>());
    }
  }
  return d;
}

}  // namespace

// The stored form writes `secret` even when it is empty, because device_from_json rejects a record
// without that key and the whole store would then load as empty.
OrderedJson device_json(const Device& d, DeviceJson form) {
  OrderedJson j;
  j["id"] = d.id;
  if (form == DeviceJson::kStored) {
    j["name"] = d.name;
    j["secret"] = d.secret;
  } else {
    j["name"] = clean_phone_text(d.name, false);
  }
  j["createdAt"] = d.created_at;
  j["expiresAt"] = d.expires_at;
  j["lastSeenAt"] = d.last_seen_at;
  j["revoked"] = d.revoked;
  j["paired"] = d.paired;
  j["scopes"] = d.scopes;
  j["lastPeer"] = d.last_peer;
  return j;
}

std::filesystem::path device_store_path() { return store::data_dir() / "companion.json"; }

// Not recursive: a caller that already holds it must not call `touch` or `migrate`, which would
// lock it a second time.
std::mutex& device_store_lock() {
  static std::mutex lock;
  return lock;
}

DeviceStore load_device_store() {
  DeviceStore store;
  auto text = common::read_file(device_store_path());
  if (!text) return store;
  auto parsed = common::parse_json(*text);
  if (!parsed || !parsed->is_object()) return store;
  const Json& v = *parsed;
  if (auto it = v.find("devices"); it != v.end()) {
    if (!it->is_array()) return {};
    for (const auto& d : *it) {
      auto device = device_from_json(d);
      // One unreadable record empties the whole result, the devices already read included, so no
      // phone is known from a file that is partly damaged.
      if (!device) return {};
      store.devices.push_back(std::move(*device));
    }
  }
  // The range test comes before the narrowing cast: 65536 would become 0 and 70000 would become
  // 4464. A negative or oversized port leaves the default 0.
  if (auto it = v.find("port");
      it != v.end() && it->is_number_unsigned() && it->get<uint64_t>() <= 65535)
    store.port = static_cast<uint16_t>(it->get<uint64_t>());
  if (auto it = v.find("lan"); it != v.end() && it->is_boolean()) store.lan = it->get<bool>();
  return store;
}

// `keep_unmoved`: a secret that was already in the file and cannot be moved yet stays there
// (the keyring is locked or away); otherwise a secret the keyring refuses stops the save.
Status DeviceSecrets::save_store(const DeviceStore& store, bool keep_unmoved) {
  // The secrets are cleared in a copy, so the caller's store keeps its own. The keyring is written
  // before the file: if the file write fails, a secret exists in both places instead of in
  // neither.
  DeviceStore copy = store;
  for (Device& d : copy.devices) {
    // An empty secret means the keyring already holds it; storing it again would replace the real
    // one with nothing.
    if (d.secret.empty()) continue;
    if (Status stored = platform::store_credential(device_secret_account(d.id), d.secret);
        !stored) {
      if (keep_unmoved) continue;
      return make_error("保存配对信息失败：" + stored.error());
    }
    // With the file's secret gone, `read` turns to the cache first, and bytes cached for an
    // earlier secret would then be used in place of the new one.
    forget(d.id);
    d.secret.clear();
  }
  OrderedJson doc;
  doc["devices"] = OrderedJson::array();
  for (const Device& d : copy.devices)
    doc["devices"].push_back(device_json(d, DeviceJson::kStored));
  doc["port"] = copy.port;
  doc["lan"] = copy.lan;
  // Written whole through a temp file and a rename, so a reader without the lock always
  // sees one complete file.
  if (Status written = common::write_file_atomic(device_store_path(), common::dump_json_pretty(doc),
                                                 std::filesystem::perms(0600));
      !written)
    return make_error("写入配对信息失败：" + written.error());
  return {};
}

namespace {
constexpr int64_t kMoveRetryMs = 60000;
}  // namespace

Status DeviceSecrets::save(const DeviceStore& store) { return save_store(store, false); }

// Storing and reading both build the account name here. Another prefix would leave the secrets
// already in the keyring out of reach.
std::string device_secret_account(std::string_view device_id) {
  return "companion-" + std::string(device_id);
}

// Gives nothing when the keyring fails, has no entry, or holds text that does not decode. Such a
// miss is not cached, so the next call asks the keyring again.
std::optional<std::string> DeviceSecrets::read(const Device& device) {
  // A secret still in the file is the device's until it can be moved to the keyring
  // (at the server's start, or after a request once the keyring is back).
  if (!device.secret.empty()) {
    auto bytes = common::base64_decode(device.secret, common::Base64Alphabet::kUrl,
                                       common::Base64Padding::kForbidden);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::string(*bytes);
  }
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(device.id); it != cache_.end()) return it->second;
  }
  auto stored = platform::read_credential(device_secret_account(device.id));
  if (!stored || !stored->has_value() || (*stored)->empty()) return std::nullopt;
  auto bytes = common::base64_decode(**stored, common::Base64Alphabet::kUrl,
                                     common::Base64Padding::kForbidden);
  if (!bytes) return std::nullopt;
  std::lock_guard lock(cache_mutex_);
  cache_[device.id] = *bytes;
  return *bytes;
}

void DeviceSecrets::forget(std::string_view device_id) {
  std::lock_guard lock(cache_mutex_);
  if (auto it = cache_.find(device_id); it != cache_.end()) cache_.erase(it);
}

void DeviceSecrets::migrate() {
  std::lock_guard lock(device_store_lock());
  DeviceStore store = load_device_store();
  bool moved = false;
  for (Device& d : store.devices) {
    if (d.secret.empty()) continue;
    if (platform::store_credential(device_secret_account(d.id), d.secret)) {
      forget(d.id);
      d.secret.clear();
      moved = true;
    }
  }
  // The moved secrets are already empty in this store, so save_store only retries those the
  // keyring refused and writes them back to the file if it refuses again.
  if (moved) (void)save_store(store, true);
}

void DeviceSecrets::touch(std::string_view device_id, std::string_view peer,
                          const std::optional<std::string>& name, int64_t now_ms) {
  std::lock_guard lock(device_store_lock());
  // Loaded again under the lock, so that edits made since the request was checked are kept. A
  // device deleted meanwhile is not found and nothing is written.
  DeviceStore store = load_device_store();
  Device* device = nullptr;
  for (Device& d : store.devices)
    if (d.id == device_id) {
      device = &d;
      break;
    }
  if (!device) return;
  bool changed = false;
  if (!device->paired) {
    device->paired = true;
    device->expires_at = now_ms + kPairedLifetimeMs;
    // One phone is paired at a time. The others stay in the file as revoked, and their cached keys
    // are dropped.
    for (Device& other : store.devices) {
      if (&other != device && other.paired && !other.revoked) {
        other.revoked = true;
        forget(other.id);
      }
    }
    // With 10 days left the expiry stays; with 6 days left it moves to 30 days from now.
    changed = true;
  } else if (common::saturating_sub(device->expires_at, now_ms) < kRenewWithinMs) {
    device->expires_at = now_ms + kPairedLifetimeMs;
    changed = true;
  }
  if (name) {
    const std::string trimmed(common::trim(*name));
    if (!trimmed.empty() && trimmed != device->name) {
      device->name = trimmed;
      changed = true;
    }
  }
  // A phone that polls every second would otherwise cause a file write for each request; this way
  // the time is refreshed once it is more than 10 seconds old.
  if (common::saturating_sub(now_ms, device->last_seen_at) > 10000) {
    device->last_seen_at = now_ms;
    changed = true;
  }
  if (peer != device->last_peer) {
    device->last_peer = std::string(peer);
    changed = true;
  }
  // A secret the start could not move is moved now, once the keyring takes it.
  if (!device->secret.empty() &&
      common::saturating_sub(now_ms, last_move_attempt_.load()) >= kMoveRetryMs) {
    // Marking the store as changed is what starts the move, since save_store offers the remaining
    // secrets to the keyring. The attempt time begins at INT64_MIN, and the saturating subtraction
    // makes the first try pass without overflow.
    last_move_attempt_ = now_ms;
    changed = true;
  }
  if (changed) (void)save_store(store, true);
}

std::vector<std::string> default_device_scopes() { return {"read", "capture", "run", "manage"}; }

// Names are compared whole, and `all` counts only as an entry of the device's list.
bool device_has_scope(const std::vector<std::string>& scopes, std::string_view scope) {
  for (const auto& s : scopes)
    if (s == "all" || s == scope) return true;
  return false;
}

}  // namespace palimar::companion

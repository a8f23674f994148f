#pragma once
// The phones that may talk to the companion server: `companion.json` in the data
// directory, with each device's secret in the desktop keyring rather than the file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::companion {

struct Device {
  std::string id;
  std::string name;
  std::string secret;  // empty in the file once the keyring holds it
  int64_t created_at = 0;
  int64_t expires_at = 0;
  int64_t last_seen_at = 0;
  bool revoked = false;
  bool paired = false;
  std::vector<std::string> scopes;
  std::string last_peer;
};

struct DeviceStore {
  std::vector<Device> devices;
  uint16_t port = 0;
  bool lan = false;
};

// A device as JSON, keys in one order. The stored record keeps the name as written and the
// secret field; the view the page shows has no secret and the name cleaned for display.
enum class DeviceJson { kStored, kView };
OrderedJson device_json(const Device& d, DeviceJson form);

std::filesystem::path device_store_path();

// Held around every load-change-save of companion.json, keyring writes included. One per
// process, not per companion: it orders the writers of the one file the data directory
// holds, however many companions a process builds.
std::mutex& device_store_lock();

// Never fails: a missing or damaged file is the empty store.
DeviceStore load_device_store();

// The keyring account of a device.
std::string device_secret_account(std::string_view device_id);
// The device secrets read from the keyring, and the bookkeeping that moves secrets still
// in the file there.
class DeviceSecrets {
 public:
  // Puts every non-empty secret into the keyring first; the file never holds one.
  Status save(const DeviceStore& store);
  // The key bytes of a device: the file's secret while it is still there, else the
  // keyring's (cached per device id).
  std::optional<std::string> read(const Device& device);
  // Drops what is cached for the device (a new secret, or the device is gone).
  void forget(std::string_view device_id);

  // Secrets still found in the file are moved into the keyring (at the server's start);
  // one the keyring does not take stays in the file, and `touch` tries again later.
  void migrate();
  // The bookkeeping after an authenticated request: first use pairs the device and
  // revokes every other paired one; the expiry slides; name, last-seen time and peer are
  // kept.
  void touch(std::string_view device_id, std::string_view peer,
             const std::optional<std::string>& name, int64_t now_ms);

 private:
  Status save_store(const DeviceStore& store, bool keep_unmoved);

  std::mutex cache_mutex_;
  std::map<std::string, std::string, std::less<>> cache_;
  // The last time a request tried to move a secret out of the file; a keyring that is
  // away is asked again after a minute, not on every request.
  std::atomic<int64_t> last_move_attempt_{INT64_MIN};
};

std::vector<std::string> default_device_scopes();
// `all` or the scope's own name grants it; an empty list grants nothing.
bool device_has_scope(const std::vector<std::string>& scopes, std::string_view scope);

inline constexpr int64_t kPairedLifetimeMs = 2592000000;  // 30 days
inline constexpr int64_t kRenewWithinMs = 604800000;      // 7 days

}  // namespace palimar::companion

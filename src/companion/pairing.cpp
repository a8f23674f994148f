#include "companion/pairing.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/text.h"
#include "companion/companion.h"
#include "platform/credentials.h"
#include "store/config.h"

namespace palimar::companion {
namespace {

constexpr std::string_view kNotRunning =
    "手机伴侣没有运行：请先启用伴侣并保存（或点击保存并重启伴侣）";

int64_t clock_ms() { return std::max<int64_t>(0, now_ms()); }

// A name as it may be stored or shown, whatever wrote companion.json.
std::string clean_name(std::string_view name) { return clean_phone_text(name, false); }

Result<std::string> new_secret_text() {
  auto bytes = common::random_bytes(32);
  if (!bytes) return make_error("生成随机数失败：" + std::string(std::strerror(EIO)));
  return common::base64_encode(*bytes, common::Base64Alphabet::kUrl, false);
}

// A record deleted here takes its keyring entry with it, so no secret outlives its device.
void drop_secret(DeviceSecrets& secrets, const Device& d) {
  secrets.forget(d.id);
  (void)platform::delete_credential(device_secret_account(d.id));
}

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  errno = 0;
  const std::string data(text);
  QRcode* code = QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_L);
  if (!code) {
    const int err = errno;
    return make_error("生成二维码失败：" + std::string(err == ERANGE
                                                           ? "数据超出二维码容量"
                                                           : std::strerror(err ? err : EINVAL)));
  }
  const int m = code->width;
  const int cell = std::max(1, (320 + (m + 8) - 1) / (m + 8));
  const int size = (m + 8) * cell;
  std::string path;
  for (int y = 0; y < m; ++y) {
    for (int x = 0; x < m; ++x) {
      if (!(code->data[y * m + x] & 1)) continue;
      path += "M" + std::to_string((x + 4) * cell) + " " + std::to_string((y + 4) * cell) + "h" +
              std::to_string(cell) + "v" + std::to_string(cell) + "h-" + std::to_string(cell) + "z";
    }
  }
  QRcode_free(code);
  const std::string s = std::to_string(size);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "version=\"1.1\" width=\"" +
         s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s +
         "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
         "fill=\"#fff\"/><path fill=\"#000\" d=\"" +
         path + "\"/></svg>\n";
}

Result<OrderedJson> build_pairing_info(const std::string& id, const std::string& name,
                                       const std::string& secret, int64_t expires_at,
                                       const std::vector<std::string>& urls) {
  Json payload;  // byte-ordered keys
  payload["deviceId"] = id;
  payload["expiresAt"] = expires_at;
  payload["name"] = name;
  payload["secret"] = secret;
  payload["urls"] = urls;
  payload["v"] = 2;
  const std::string text = common::dump_json(payload);
  auto svg = qr_svg(text);
  PALIMAR_TRY(svg);
  OrderedJson info;
  info["deviceId"] = id;
  info["deviceName"] = name;
  info["secret"] = secret;
  info["expiresAt"] = expires_at;
  info["urls"] = urls;
  info["qrPayload"] = text;
  info["qrSvg"] = *svg;
  return info;
}

OrderedJson companion_status_command(const Companion& companion) {
  return companion_status_json(companion_urls(companion));
}

Result<OrderedJson> companion_restart_command(Companion& companion,
                                              std::shared_ptr<CompanionDelegate> desktop) {
  companion.server().stop();
  const store::Config config = store::load_config();
  if (config.companion_enabled) {
    auto started =
        companion.server().start(config.companion_port, config.companion_lan, std::move(desktop));
    PALIMAR_TRY(started);
  }
  return companion_status_json(companion_urls(companion));
}

OrderedJson companion_devices_command(Companion& companion) {
  std::lock_guard lock(device_store_lock());
  DeviceStore store = load_device_store();
  const int64_t now = clock_ms();
  std::vector<Device> kept;
  std::vector<Device> removed;
  for (Device& d : store.devices) {
    if (d.revoked || (!d.paired && d.expires_at < now))
      removed.push_back(std::move(d));
    else
      kept.push_back(std::move(d));
  }
  if (!removed.empty()) {
    store.devices = kept;
    if (companion.secrets().save(store))
      for (const Device& d : removed) drop_secret(companion.secrets(), d);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Device& a, const Device& b) { return a.created_at > b.created_at; });
  OrderedJson list = OrderedJson::array();
  for (const Device& d : kept) list.push_back(device_json(d, DeviceJson::kView));
  return list;
}

Result<OrderedJson> companion_pair_device_command(
    Companion& companion, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& scopes, const std::optional<std::string>& mode) {
  if (!companion.server().running()) return make_error(std::string(kNotRunning));
  const std::vector<std::string> urls = pairing_urls(companion, mode);
  if (urls.empty()) return make_error(pairing_url_error(mode));
  auto secret = new_secret_text();
  PALIMAR_TRY(secret);
  auto id_bytes = common::random_bytes(8);
  if (!id_bytes) return make_error("生成随机数失败：" + std::string(std::strerror(EIO)));
  Device device;
  device.id = common::to_hex(*id_bytes);
  const std::string trimmed(common::trim(clean_name(name.value_or(""))));
  device.name = trimmed.empty() ? "我的手机" : trimmed;
  device.secret = *secret;
  device.created_at = clock_ms();
  device.expires_at = device.created_at + kPairingWindowMs;
  device.scopes = scopes && !scopes->empty() ? *scopes : default_device_scopes();

  std::lock_guard lock(device_store_lock());
  DeviceStore store = load_device_store();
  std::vector<Device> dropped;
  std::erase_if(store.devices, [&](const Device& d) {
    const bool drop = !d.paired || d.id == device.id;
    if (drop) dropped.push_back(d);
    return drop;
  });
  store.devices.push_back(device);
  PALIMAR_TRY(companion.secrets().save(store));
  for (const Device& d : dropped)
    if (d.id != device.id) drop_secret(companion.secrets(), d);
  return build_pairing_info(device.id, device.name, device.secret, device.expires_at, urls);
}

Result<OrderedJson> companion_rotate_device_command(Companion& companion, const std::string& id,
                                                    const std::optional<std::string>& mode) {
  if (!companion.server().running()) return make_error(std::string(kNotRunning));
  const std::vector<std::string> urls = pairing_urls(companion, mode);
  if (urls.empty()) return make_error(pairing_url_error(mode));
  auto secret = new_secret_text();
  PALIMAR_TRY(secret);
  const int64_t expires_at = clock_ms() + kPairingWindowMs;
  std::lock_guard lock(device_store_lock());
  DeviceStore store = load_device_store();
  auto it = std::find_if(store.devices.begin(), store.devices.end(),
                         [&](const Device& d) { return d.id == id; });
  if (it == store.devices.end()) return make_error("设备不存在");
  it->secret = *secret;
  it->revoked = false;
  it->paired = false;
  it->last_seen_at = 0;
  it->expires_at = expires_at;
  const std::string name = it->name;
  PALIMAR_TRY(companion.secrets().save(store));
  return build_pairing_info(id, name, *secret, expires_at, urls);
}

Status revoke_device(Companion& companion, const std::string& id) {
  std::lock_guard lock(device_store_lock());
  DeviceStore store = load_device_store();
  std::vector<Device> removed;
  std::erase_if(store.devices, [&](const Device& d) {
    if (d.id != id) return false;
    removed.push_back(d);
    return true;
  });
  if (removed.empty()) return make_error("设备不存在");
  if (Status saved = companion.secrets().save(store); !saved) return saved;
  // The keyring entry stays, as revocation has always left it; without its record the
  // secret admits nothing, and the cache must not keep it alive either.
  for (const Device& d : removed) companion.secrets().forget(d.id);
  return {};
}

}  // namespace palimar::companion

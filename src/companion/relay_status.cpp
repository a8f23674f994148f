#include "companion/relay_status.h"

#include "companion/companion.h"
#include "store/config.h"

namespace palimar::companion {

OrderedJson relay_status_now(const Companion& companion) {
  const store::Config config = store::load_config();
  const CompanionStatus status = companion_urls(companion);
  const bool running = companion.ssh_relay().process_running();
  OrderedJson j;
  j["enabled"] = config.relay_enabled;
  j["running"] = running;
  j["host"] = config.relay_official ? std::string("官方中继") : config.relay_host;
  j["user"] = config.relay_official ? std::string() : config.relay_user;
  j["remotePort"] = config.relay_official ? 0 : config.relay_remote_port;
  j["localPort"] = status.running && status.port != 0 ? status.port : config.companion_port;
  j["publicUrl"] = config.relay_official ? std::string() : config.relay_public_url;
  j["detail"] = config.relay_official ? std::string(running ? "官方中继已连接" : "官方中继连接中…")
                                      : companion.ssh_relay().detail();
  j["official"] = config.relay_official;
  return j;
}

bool official_relay_available() { return false; }

Result<OrderedJson> official_relay_enable() { return make_error("当前版本没有配置官方中继"); }

Result<OrderedJson> official_relay_disable(Companion& companion) {
  companion.ssh_relay().stop();
  auto saved = store::update_config_file([](store::Config& config) -> Status {
    config.relay_enabled = false;
    config.relay_official = false;
    config.relay_host.clear();
    config.relay_user.clear();
    config.relay_key.clear();
    config.relay_remote_port = 19000;
    config.relay_public_url.clear();
    return {};
  });
  if (!saved) return make_error("保存配置失败：" + saved.error());
  return relay_status_now(companion);
}

}  // namespace palimar::companion

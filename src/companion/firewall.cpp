/*
 * Opens the companion port in whichever firewall is active and returns the text shown to the user.
 * The steps run in order: choose the port, detect the firewall, write the record, then ask for
 * elevation, so a failure before the last step leaves the firewall as it was.
 */
#include "companion/firewall.h"

#include "common/file_io.h"
#include "companion/companion.h"
#include "platform/firewall.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::companion {

// A server running on 9001 while the settings say 9000 gives 9001; a stopped server, or one that
// reports port 0, gives 9000.
uint16_t firewall_port(const Companion& companion) {
  const CompanionStatus status = companion_urls(companion);
  return status.running && status.port != 0 ? status.port : store::load_config().companion_port;
}

Result<std::string> open_companion_firewall(const Companion& companion) {
  const uint16_t port = firewall_port(companion);
  const platform::FirewallKind kind = platform::active_firewall();
  // Nothing was changed, and saying so as a success would read as a rule being made.
  if (kind == platform::FirewallKind::kNone)
    return make_error(
        "没有检测到正在运行的防火墙（firewalld、ufw 或 nftables），没有添加规则；局域网内的手机"
        "可以直接连接端口 " +
        std::to_string(port));
  const std::vector<std::string> command = platform::firewall_rule_command(kind, port);
  // A record of what was asked for; it is never run from the file.
  const auto dir = store::data_dir() / "scripts";
  std::error_code ec;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("创建脚本目录失败：" + ec.message());
  std::string record =
      "# Palimar Companion (" + std::to_string(port) + "), " + platform::firewall_name(kind) +
      ": run through pkexec with the port as $1\n" + platform::firewall_rule_script(kind);
  // Each call replaces the earlier record, and the mode gives the owner no execute bit.
  if (Status written = common::write_file_atomic(dir / "allow-companion-firewall.sh", record,
                                                 std::filesystem::perms(0600));
      !written)
    return make_error("写入防火墙脚本失败：" + written.error());
  if (Status ran = platform::run_elevated(command); !ran)
    return make_error("请求管理员权限失败：" + ran.error());
  std::string answer = "已获得管理员权限，规则只对专用网络开放伴侣端口 " + std::to_string(port) +
                       "（" + platform::firewall_name(kind) + "）";
  // Whether the rule outlives a reboot depends on the kind of firewall, so the user is told which
  // case applies.
  answer += platform::firewall_rule_persists(kind)
                ? "，重启电脑后仍然有效"
                : "；这条规则只在本次开机有效，重启电脑后需要再添加一次";
  return answer;
}

}  // namespace palimar::companion

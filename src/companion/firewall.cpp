#include "companion/firewall.h"

#include "common/file_io.h"
#include "companion/addresses.h"
#include "platform/firewall.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::companion {

uint16_t firewall_port() {
  const CompanionStatus status = companion_urls();
  return status.running && status.port != 0 ? status.port : store::load_config().companion_port;
}

Result<std::string> open_companion_firewall() {
  const uint16_t port = firewall_port();
  const platform::FirewallKind kind = platform::active_firewall();
  if (kind == platform::FirewallKind::kNone)
    return std::string(
               "没有检测到正在运行的防火墙（firewalld、ufw 或 "
               "nftables），局域网内的手机可以直接连接端口 ") +
           std::to_string(port);
  const auto commands = platform::firewall_allow_commands(kind, port);
  // A record of what was asked for; it is never run from the file.
  const auto dir = store::data_dir() / "scripts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("创建脚本目录失败：" + ec.message());
  std::string record = "# Palimar Companion (" + std::to_string(port) + "): run through pkexec\n";
  for (const auto& command : commands) {
    record += "#";
    for (const auto& arg : command) record += " '" + arg + "'";
    record += "\n";
  }
  if (Status written = common::write_file_atomic(dir / "allow-companion-firewall.sh", record,
                                                 std::filesystem::perms(0600));
      !written)
    return make_error("写入防火墙脚本失败：" + written.error());
  if (Status ran = platform::run_elevated(commands); !ran)
    return make_error("请求管理员权限失败：" + ran.error());
  return "已通过系统授权窗口添加规则：" + platform::firewall_name(kind) +
         " 只对私有网段开放伴侣端口 " + std::to_string(port);
}

}  // namespace palimar::companion

#include "platform/firewall.h"

#include "platform/process.h"

namespace palimar::platform {
namespace {

const char* const kPrivateRanges[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};

bool service_active(const char* unit) {
  ProcessOptions o;
  o.argv = {"systemctl", "is-active", "--quiet", unit};
  o.timeout = std::chrono::seconds(10);
  auto r = run_process(o);
  return r && r->succeeded();
}

}  // namespace

FirewallKind active_firewall() {
  if (service_active("firewalld")) return FirewallKind::kFirewalld;
  if (service_active("ufw")) return FirewallKind::kUfw;
  if (service_active("nftables")) return FirewallKind::kNftables;
  return FirewallKind::kNone;
}

std::string firewall_name(FirewallKind kind) {
  switch (kind) {
    case FirewallKind::kFirewalld:
      return "firewalld";
    case FirewallKind::kUfw:
      return "ufw";
    case FirewallKind::kNftables:
      return "nftables";
    case FirewallKind::kNone:
      break;
  }
  return "";
}

std::vector<std::vector<std::string>> firewall_allow_commands(FirewallKind kind, uint16_t port) {
  const std::string p = std::to_string(port);
  std::vector<std::vector<std::string>> out;
  switch (kind) {
    case FirewallKind::kFirewalld: {
      // The running rules and the stored ones, each allowing the three ranges.
      for (bool permanent : {false, true}) {
        std::vector<std::string> cmd = {"firewall-cmd"};
        if (permanent) cmd.push_back("--permanent");
        for (const char* range : kPrivateRanges)
          cmd.push_back(std::string("--add-rich-rule=rule family=ipv4 source address=") + range +
                        " port port=" + p + " protocol=tcp accept");
        out.push_back(std::move(cmd));
      }
      break;
    }
    case FirewallKind::kUfw:
      for (const char* range : kPrivateRanges)
        out.push_back({"ufw", "allow", "from", range, "to", "any", "port", p, "proto", "tcp"});
      break;
    case FirewallKind::kNftables:
      // The input chain of Debian's stock ruleset.
      out.push_back({"nft", "insert", "rule", "inet", "filter", "input", "ip", "saddr",
                     "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 }", "tcp", "dport", p, "accept"});
      break;
    case FirewallKind::kNone:
      break;
  }
  return out;
}

Status run_elevated(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& command : commands) {
    ProcessOptions o;
    o.argv = {"pkexec"};
    o.argv.insert(o.argv.end(), command.begin(), command.end());
    // The user answers the prompt meanwhile.
    o.timeout = std::chrono::minutes(3);
    auto r = run_process(o);
    if (!r) return make_error(r.error());
    if (r->exit_code == 126 || r->exit_code == 127) return make_error("授权被取消或被拒绝");
    if (!r->succeeded()) {
      std::string why = r->err.empty() ? r->out : r->err;
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      return make_error(why.empty() ? "退出码 " + std::to_string(r->exit_code) : why);
    }
  }
  return {};
}

}  // namespace palimar::platform

#include "platform/firewall.h"

#include "platform/process.h"

namespace palimar::platform {
namespace {

bool service_active(const char* unit) {
  ProcessOptions o;
  o.argv = {"systemctl", "is-active", "--quiet", unit};
  o.timeout = std::chrono::seconds(10);
  auto r = run_process(o);
  return r && r->succeeded();
}

// Our rules carry this mark, so a later run finds and replaces them and nothing else.
constexpr const char* kFirewalldScript = R"(set -e
svc=palimar-companion
firewall-cmd --permanent --info-service="$svc" >/dev/null 2>&1 || firewall-cmd --permanent --new-service="$svc" >/dev/null
for p in $(firewall-cmd --permanent --service="$svc" --get-ports); do
  firewall-cmd --permanent --service="$svc" --remove-port="$p" >/dev/null
done
firewall-cmd --permanent --service="$svc" --add-port="$1/tcp" >/dev/null
for r in 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16; do
  rule="rule family=ipv4 source address=$r service name=$svc accept"
  firewall-cmd --permanent --query-rich-rule="$rule" >/dev/null 2>&1 || firewall-cmd --permanent --add-rich-rule="$rule" >/dev/null
done
firewall-cmd --reload >/dev/null
)";

constexpr const char* kUfwScript = R"(set -e
ufw status numbered | sed -n 's/^\[ *\([0-9][0-9]*\)\].*# palimar-companion *$/\1/p' | sort -rn | while read -r n; do
  ufw --force delete "$n" >/dev/null
done
for r in 10.0.0.0/8 172.16.0.0/12 192.168.0.0/16; do
  ufw allow from "$r" to any port "$1" proto tcp comment palimar-companion >/dev/null
done
)";

constexpr const char* kNftablesScript = R"(set -e
nft -a list chain inet filter input | sed -n 's/.*comment "palimar-companion".*# handle \([0-9][0-9]*\) *$/\1/p' | while read -r h; do
  nft delete rule inet filter input handle "$h"
done
nft insert rule inet filter input ip saddr '{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 }' tcp dport "$1" accept comment '"palimar-companion"'
)";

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

bool firewall_rule_persists(FirewallKind kind) {
  return kind == FirewallKind::kFirewalld || kind == FirewallKind::kUfw;
}

std::string firewall_rule_script(FirewallKind kind) {
  switch (kind) {
    case FirewallKind::kFirewalld:
      return kFirewalldScript;
    case FirewallKind::kUfw:
      return kUfwScript;
    case FirewallKind::kNftables:
      // The input chain of Debian's stock ruleset: a table of our own could accept the
      // port and still see it dropped by that chain. The stock configuration is the
      // user's file, so the rule lives in the running ruleset only.
      return kNftablesScript;
    case FirewallKind::kNone:
      break;
  }
  return "";
}

std::vector<std::string> firewall_rule_command(FirewallKind kind, uint16_t port) {
  return {"pkexec", "/bin/sh", "-c", firewall_rule_script(kind), "sh", std::to_string(port)};
}

Status run_elevated(const std::vector<std::string>& command) {
  ProcessOptions o;
  o.argv = command;
  // The user answers the prompt meanwhile.
  o.timeout = std::chrono::minutes(3);
  auto r = run_process(o);
  PALIMAR_TRY(r);
  if (r->exit_code == 126 || r->exit_code == 127) return make_error("授权被取消或被拒绝");
  if (!r->succeeded()) {
    std::string why = r->err.empty() ? r->out : r->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return make_error(why.empty() ? "退出码 " + std::to_string(r->exit_code) : why);
  }
  return {};
}

}  // namespace palimar::platform

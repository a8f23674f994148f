#pragma once
// The base-URL takeover: points the base-URL settings of installed agents (Claude Code,
// OpenCode, Codex, WorkBuddy) at the gateway under "/u/<slug>" addresses, backs every
// file up before writing it, records each rewrite in gateway-hijack.json, and puts the
// original values back on request. Only the value of a setting is replaced; every other
// byte of the file (comments, layout, other keys) stays as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "gateway/gateway_service.h"
#include "gateway/hijack_state.h"

namespace palimar::gateway {

struct HijackSlug {
  std::string injected;  // "http://127.0.0.1:<port>/u/<slug><path>"
  std::string slug;      // up to 28 slug characters, "-", 6 hex digits of FNV-1a
};
HijackSlug hijack_slug(std::string_view url, uint16_t port);

// The settings files looked at, in order; missing ones included.
std::vector<std::filesystem::path> hijack_candidates();

// Copies the file into injected/backups as "hijack-<name>-<stamp>.bak" with the
// file's own permission bits; answers the copy's path.
Result<std::filesystem::path> backup_config_file(const std::filesystem::path& path);

// The file's text with every base-URL value replaced, and the entries for them.
struct RewriteResult {
  std::string text;
  std::vector<HijackEntry> entries;
};
RewriteResult rewrite_base_urls(const std::filesystem::path& file, std::string_view text,
                                uint16_t port);

Result<HijackStatus> apply_gateway_hijack(uint16_t port);
Result<HijackStatus> restore_hijacked_configs();

// Start-up: a saved takeover holding an entry without route slug is restored and taken
// over again on the port the gateway serves.
void check_hijack_at_startup(const GatewayService& gateway);

}  // namespace palimar::gateway

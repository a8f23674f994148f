#pragma once
// Where the self-update looks and what it trusts. Every address, trust anchor, time limit
// and folder of the update comes from one UpdateSources value: the production form holds
// the build's constants, the test form (read from a JSON file) points at loopback servers.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace palimar::app {

// The release file for this platform ends with this, after the product and version
// ("palimar-0.14.0-x86_64-linux"); it is the program file itself.
inline constexpr std::string_view kUpdateAssetSuffix = "-x86_64-linux";
// The manifest that describes this platform's release (one manifest names one asset).
inline constexpr std::string_view kUpdateManifestName = "latest-linux.json";

struct UpdateSources {
  // The official relay's address; its scheme and authority are the update server's base.
  std::string official_relay_url;
  std::string official_download_page;
  // Standard Base64 of one PEM certificate, an extra root for the official host only.
  std::string official_root_certificate;
  std::string github_api_origin = "https://api.github.com";
  std::string github_web_origin = "https://github.com";
  std::string release_repository;  // "owner/name"
  // PEM trusted beside the system's roots for GitHub's hosts: only a test sets it.
  std::string github_trust_pem;
  // Test seam: plain http to a literal loopback address is allowed as well.
  bool loopback_http = false;
  // The update folder; none gives the private folder of update_folder().
  std::optional<std::filesystem::path> update_dir;
  // The program to replace; none gives the running executable.
  std::optional<std::filesystem::path> program;
  std::chrono::seconds check_timeout{12};
  std::chrono::seconds download_timeout{600};
  size_t max_manifest_bytes = size_t{1} << 20;
  size_t max_download_bytes = size_t{512} << 20;
};

// The build's own sources.
UpdateSources production_update_sources();
// The test form: a JSON object whose keys name the fields above in camelCase
// ("officialRelayUrl", "githubApiOrigin", "loopbackHttp", "updateDir", …).
Result<UpdateSources> parse_update_sources(std::string_view json_text);

// "scheme://authority" of the relay address (trimmed, trailing "/" removed), for https
// and http only; none when the address has no host.
std::optional<std::string> update_server_base(std::string_view relay_url);

}  // namespace palimar::app

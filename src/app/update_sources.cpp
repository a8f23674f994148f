/*
 * Supplies the settings that the rest of the updater works from. production_update_sources fills
 * them from the constants below, and parse_update_sources starts from that result and overrides
 * the keys found in a JSON text. update_server_base reduces a relay address to the part that
 * update paths are appended to.
 */
#include "app/update_sources.h"

#include <mutex>

#include "common/json.h"
#include "common/text.h"

namespace palimar::app {

namespace {

// This build has no official update server yet: checks go to the GitHub releases.
constexpr std::string_view kOfficialRelayUrl = "";
constexpr std::string_view kOfficialDownloadPage = "";
constexpr std::string_view kUpdateRootCertificate = "";
// Must have the form "owner/name"; check_github splits it at the slash and fails without one.
constexpr std::string_view kReleaseRepository = "ostrand/palimar";

}  // namespace

// Sets only what the build decides; GitHub origins, time limits and size limits keep the defaults
// of the struct.
UpdateSources production_update_sources() {
  UpdateSources s;
  s.official_relay_url = kOfficialRelayUrl;
  s.official_download_page = kOfficialDownloadPage;
  s.official_root_certificate = kUpdateRootCertificate;
  s.release_repository = kReleaseRepository;
  return s;
}

// Keys that are absent keep their production value and unknown keys are ignored. A known key of
// the wrong type fails the whole parse, so a half-applied set is never returned.
Result<UpdateSources> parse_update_sources(std::string_view json_text) {
  auto parsed = common::parse_json(json_text);
  if (!parsed) return make_error("更新源文件无法解析：" + parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return make_error("更新源文件必须是 JSON 对象");
  UpdateSources s = production_update_sources();
  std::string bad;
  // Remembers only the first bad key, in the order of the calls below, and the error names that
  // one.
  auto text = [&](const char* key, std::string& out) {
    if (!j.contains(key)) return;
    if (j[key].is_string()) {
      out = j[key].get<std::string>();
    } else if (bad.empty()) {
      bad = key;
    }
  };
  text("officialRelayUrl", s.official_relay_url);
  text("officialDownloadPage", s.official_download_page);
  text("officialRootCertificate", s.official_root_certificate);
  text("githubApiOrigin", s.github_api_origin);
  text("githubWebOrigin", s.github_web_origin);
  text("releaseRepository", s.release_repository);
  text("githubTrustPem", s.github_trust_pem);
  std::string dir, program;
  text("updateDir", dir);
  text("program", program);
  // An empty path counts as not set, so the usual folder and the running executable still apply.
  if (!dir.empty()) s.update_dir = dir;
  if (!program.empty()) s.program = program;
  if (j.contains("loopbackHttp")) {
    if (j["loopbackHttp"].is_boolean()) {
      s.loopback_http = j["loopbackHttp"].get<bool>();
    } else if (bad.empty()) {
      bad = "loopbackHttp";
    }
  }
  if (!bad.empty()) return make_error("更新源文件的键 " + bad + " 类型不对");
  return s;
}

std::optional<std::string> update_server_base(std::string_view relay_url) {
  std::string_view u = common::trim(relay_url);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  if (u.empty()) return std::nullopt;
  std::string_view scheme;
  if (u.starts_with("https://")) {
    scheme = "https";
  } else if (u.starts_with("http://")) {
    scheme = "http";
  } else {
    return std::nullopt;
  }
  std::string_view rest = u.substr(scheme.size() + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return std::nullopt;
  return std::string(scheme) + "://" + std::string(authority);
}

}  // namespace palimar::app

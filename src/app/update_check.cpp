/*
 * Finds the newest release and turns it into one UpdateInfo, whichever source answers.
 * check_app_update tries check_official first and check_github only when that fails, then records
 * a successful answer in the UpdateState, where the installer later looks for it. Both checks
 * fetch through get(), which adds the user agent and takes its limits and trust settings from
 * update_client_options. Fields that a server leaves out or sends with the wrong type become empty
 * strings rather than errors, except where a check cannot go on without them.
 */
#include "app/update_check.h"

#include <mutex>

#include "app/logs.h"
#include "app/update_state.h"
#include "app/update_trust.h"
#include "common/base64.h"
#include "common/text.h"
#include "common/version.h"

namespace palimar::app {

namespace {

// Counted in code points, not bytes: 2000 Chinese characters are kept whole although they take
// about 6000 bytes in UTF-8.
constexpr size_t kNotesLimit = 2000;

// Missing key, wrong type and non-object all give an empty string, so callers test for empty only
// and an unexpected answer cannot throw here.
std::string text_of(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return j[key].get<std::string>();
}

// Strips every leading v, so " v1.4.0 " becomes "1.4.0"; check_official then puts exactly one "v"
// back for display. A text of nothing but "v" becomes empty, which the caller refuses as a missing
// version.
std::string version_text(std::string_view v) {
  std::string_view t = common::trim(v);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  return std::string(t);
}

// Accepts the notes as one string or as an array of lines; other types give empty notes. Array
// items that are not strings are skipped without leaving a blank line: ["a", 3, "b"] gives "a", a
// newline and "b".
std::string notes_of(const Json& j) {
  std::string notes;
  if (j.contains("notes") && j["notes"].is_string()) {
    notes = j["notes"].get<std::string>();
  } else if (j.contains("notes") && j["notes"].is_array()) {
    // A flag rather than a test for empty notes, because an empty first item must still be
    // followed by its line break.
    bool first = true;
    for (const auto& item : j["notes"]) {
      if (!item.is_string()) continue;
      if (!first) notes += "\n";
      notes += item.get<std::string>();
      first = false;
    }
  }
  return common::truncate_code_points(notes, kNotesLimit);
}

// A malformed digest counts as none. The release is still shown, but install_locked refuses an
// empty digest, so it cannot be installed automatically.
std::string digest_or_empty(std::string digest) {
  return is_sha256_hex(digest) ? digest : std::string();
}

// For small answers held in memory: the body is capped at max_manifest_bytes and the time at
// check_timeout. The installer does not use this, as it streams its download to a file under
// larger limits.
Result<net::HttpResponse> get(const UpdateSources& sources, const std::string& url,
                              net::HttpHeaders headers) {
  headers.emplace_back("User-Agent", update_user_agent());
  net::HttpRequest req;
  req.url = url;
  req.headers = std::move(headers);
  return net::http_fetch(
      update_client_options(sources, url, sources.check_timeout, sources.max_manifest_bytes), req);
}

// Asks the official server for the manifest. A missing base, a failed request, a status outside
// 200 to 299, unreadable JSON or a missing version or asset name is an error, and each of them
// sends check_app_update on to GitHub.
Result<UpdateInfo> check_official(const UpdateSources& sources) {
  auto base = update_server_base(sources.official_relay_url);
  if (!base) return make_error("未配置官方更新服务器");
  auto resp = get(sources, *base + "/app/" + std::string(kUpdateManifestName),
                  {{"Cache-Control", "no-cache"}});
  if (!resp) return make_error("连接更新服务器失败：" + resp.error());
  if (resp->status < 200 || resp->status > 299)
    return make_error("更新服务器返回 HTTP " + std::to_string(resp->status));
  auto manifest = common::parse_json(resp->body);
  if (!manifest) return make_error("解析更新清单失败：" + manifest.error());
  const Json& m = *manifest;
  const std::string version = version_text(text_of(m, "version"));
  const std::string asset(common::trim(text_of(m, "asset")));
  // The asset name is checked before it is joined to the base below. The download address is thus
  // built from our own base and a vetted name, never copied from the manifest.
  if (version.empty() || !is_update_asset_name(asset))
    return make_error("更新清单缺少版本号或安装包名称");
  UpdateInfo info;
  info.current = std::string(kAppVersion);
  info.latest = "v" + version;
  info.has_update = common::is_newer_version(version, kAppVersion);
  info.url = sources.official_download_page;
  info.notes = m.is_object() ? notes_of(m) : std::string();
  info.published_at = text_of(m, "publishedAt");
  info.asset_url = *base + "/app/" + asset;
  info.sha256 = digest_or_empty(std::string(common::trim(text_of(m, "sha256"))));
  info.asset_name = asset;
  return info;
}

// Builds the same answer from the latest GitHub release. A release without a usable asset is still
// a success: asset_url and sha256 stay empty, and the user can only be told about it.
Result<UpdateInfo> check_github(const UpdateSources& sources) {
  const std::string& repo = sources.release_repository;
  const size_t slash = repo.find('/');
  if (slash == std::string::npos) return make_error("连接 GitHub 失败：未配置 Release 仓库");
  // Splits at the first slash: in "owner/name" it is at 5, so the parts are characters 0 to 4 and
  // everything from 6 on.
  const std::string owner = repo.substr(0, slash), name = repo.substr(slash + 1);
  auto resp = get(sources,
                  sources.github_api_origin + "/repos/" + encode_path_segment(owner) + "/" +
                      encode_path_segment(name) + "/releases/latest",
                  {{"Accept", "application/vnd.github+json"}});
  if (!resp) return make_error("连接 GitHub 失败：" + resp.error());
  if (resp->status < 200 || resp->status > 299)
    return make_error("GitHub 返回 " + std::to_string(resp->status) +
                      "（可能是还没有 Release，或网络不可达）");
  auto release = common::parse_json(resp->body);
  if (!release) return make_error("解析 Release 失败：" + release.error());
  const Json& r = *release;
  std::string tag = "unknown";
  if (r.is_object() && r.contains("tag_name") && r["tag_name"].is_string())
    tag = r["tag_name"].get<std::string>();

  UpdateInfo info;
  info.current = std::string(kAppVersion);
  info.latest = tag;
  info.has_update = common::is_newer_version(tag, kAppVersion);
  // The release page is opened in the user's browser: only GitHub's own pages.
  const std::string page = text_of(r, "html_url");
  // The slash is part of the prefix, since without it a longer host name that merely starts with
  // the same letters would match. On a mismatch url stays empty.
  if (page.starts_with(sources.github_web_origin + "/")) info.url = page;
  info.notes = common::truncate_code_points(text_of(r, "body"), kNotesLimit);
  info.published_at = text_of(r, "published_at");
  if (r.is_object() && r.contains("assets") && r["assets"].is_array()) {
    // The first asset with an acceptable name and a string address wins; the rest are not looked
    // at.
    for (const auto& a : r["assets"]) {
      if (!a.is_object()) continue;
      const std::string asset = text_of(a, "name");
      if (!is_update_asset_name(asset) || !a.contains("browser_download_url") ||
          !a["browser_download_url"].is_string())
        continue;
      info.asset_name = asset;
      info.asset_url = a["browser_download_url"].get<std::string>();
      break;
    }
  }
  // The digest comes from the manifest attached to the same tag, so it needs a second request. If
  // that request or its parsing fails, the check still succeeds with an empty sha256.
  if (!info.asset_url.empty()) {
    auto digest = get(sources,
                      sources.github_web_origin + "/" + encode_path_segment(owner) + "/" +
                          encode_path_segment(name) + "/releases/download/" +
                          encode_path_segment(tag) + "/" + std::string(kUpdateManifestName),
                      {});
    if (digest) {
      auto m = common::parse_json(digest->body);
      if (m) info.sha256 = digest_or_empty(text_of(*m, "sha256"));
    }
  }
  return info;
}

}  // namespace

OrderedJson UpdateInfo::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["current"] = current;
  j["latest"] = latest;
  j["hasUpdate"] = has_update;
  j["url"] = url;
  j["notes"] = notes;
  j["publishedAt"] = published_at;
  j["assetUrl"] = asset_url;
  j["sha256"] = sha256;
  j["assetName"] = asset_name;
  return j;
}

// SHA-256 has 32 bytes, two hex digits each, hence 64. The ranges are spelled out so that the
// result does not depend on the locale.
bool is_sha256_hex(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string update_user_agent() { return "Palimar/" + std::string(kAppVersion); }

net::HttpClientOptions update_client_options(const UpdateSources& sources, std::string_view url,
                                             std::chrono::seconds timeout, size_t max_body) {
  net::HttpClientOptions o;
  // One value serves all three limits, so the total is what stops a slow but steady transfer: with
  // 600 seconds, a download that still trickles in is cut off after 600.
  o.head_timeout = timeout;
  o.idle_timeout = timeout;
  o.total_timeout = timeout;
  o.max_body_bytes = max_body;
  o.plain_http = sources.loopback_http ? net::PlainHttp::kLoopback : net::PlainHttp::kRefused;
  o.max_redirects = 5;
  if (is_official_update_url(url, sources)) {
    const std::string origin = net::http_origin(url);
    // Captures the origin by value, because the options, and this check with them, outlive the
    // function.
    o.redirect_check = [origin](std::string_view to) { return net::http_origin(to) == origin; };
    // A certificate that does not decode, or is not text, is left out instead of failing the
    // request here.
    auto pem = common::base64_decode(common::trim(sources.official_root_certificate));
    if (pem && common::is_valid_utf8(*pem)) o.extra_trust_anchor_pem = *pem;
  } else {
    o.extra_trust_anchor_pem = sources.github_trust_pem;
  }
  return o;
}

// Answers with the first source that succeeds. An offer is recorded even when has_update is false,
// and the installer tests that flag itself; a failed check records nothing.
Result<UpdateInfo> check_app_update(UpdateState& state, const UpdateSources& sources) {
  auto official = check_official(sources);
  Result<UpdateInfo> answer = official;
  if (!official) {
    auto github = check_github(sources);
    if (github) {
      answer = std::move(github);
    } else {
      answer = make_error(official.error() + "；GitHub 备用源也不可用：" + github.error());
    }
  }
  if (answer) state.record_offer(*answer);
  return answer;
}

}  // namespace palimar::app

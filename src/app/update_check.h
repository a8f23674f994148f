#pragma once
// Finding the latest release: the official server's manifest first, GitHub's latest
// release when that fails. The answer is remembered in the updater's state, because an
// install only takes what the last check offered.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/update_sources.h"
#include "common/json.h"
#include "common/result.h"
#include "net/http_client.h"

namespace palimar::app {

struct UpdateInfo {
  std::string current;
  std::string latest;
  bool has_update = false;
  std::string url;
  std::string notes;
  std::string published_at;
  std::string asset_url;
  std::string sha256;
  std::string asset_name;

  OrderedJson to_json() const;  // the keys in the page's order, camelCase
};

class UpdateState;

// Asks both sources in turn; the error names both failures when neither answers. An
// answer becomes `state`'s offer.
Result<UpdateInfo> check_app_update(UpdateState& state, const UpdateSources& sources);

// The client settings for one request of the update to `url`: the user agent is the
// caller's header, the extra root only for the official host, at most 5 redirects (an
// official one never leaves its origin), https only unless the loopback seam is on.
net::HttpClientOptions update_client_options(const UpdateSources& sources, std::string_view url,
                                             std::chrono::seconds timeout, size_t max_body);
// "Palimar/<version>".
std::string update_user_agent();

// A SHA-256 digest as 64 hex digits (either case); anything else is no digest.
bool is_sha256_hex(std::string_view digest);

}  // namespace palimar::app

#pragma once
// Which download addresses the self-update accepts. The address is parsed (libcurl's URL
// parser), never compared as a text prefix: a prefix check lets "..", an encoded "/" or a
// query smuggle a different file past it.

#include <string>
#include <string_view>

#include "app/update_sources.h"

namespace palimar::app {

// Whether `name` can be a release file of this platform: 13 to 120 bytes of ASCII
// letters, digits, "-", "." and "_", ending with kUpdateAssetSuffix.
bool is_update_asset_name(std::string_view name);

// The file name the address downloads when it is a trusted download address: either
// "{official base}/app/{file}" or "{GitHub web}/{owner}/{name}/releases/download/{tag}/{file}"
// of the release repository. https only (plain http only through the loopback test seam),
// the exact host and port, no user info, query or fragment; every path segment, decoded,
// must be neither empty, "." nor "..", and hold no "/" or "\". Empty when not trusted.
std::string trusted_update_file(std::string_view url, const UpdateSources& sources);

// Whether the address belongs to the official update server (the extra root applies
// there and nowhere else).
bool is_official_update_url(std::string_view url, const UpdateSources& sources);

// Percent-encodes everything but ASCII letters, digits and "-._~", for one path segment.
std::string encode_path_segment(std::string_view text);

}  // namespace palimar::app

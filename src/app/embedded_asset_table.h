#pragma once
// The raw table that the build generates from web/dist: every file of the page,
// gzip-compressed, keyed by its request path ("/index.html", "/assets/…").
// Only embedded_assets.cpp reads it; everyone else uses find_asset().

#include <cstddef>

namespace palimar::app::generated {

struct EmbeddedAsset {
  const char* path;           // request path, always starting with "/"
  const unsigned char* data;  // gzip stream of the file
  std::size_t size;           // bytes of the gzip stream
  std::size_t raw_size;       // bytes of the file once inflated
};

extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
// The CSP sources ('sha256-…') of the page's script bundle, blank-separated.
extern const char* const kScriptHashes;

}  // namespace palimar::app::generated

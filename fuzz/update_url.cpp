// The self-update's trusted-address check: any text as a download address. Whatever it
// accepts must be an https address of one of the two sources, naming a plain release file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update_trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  static const palimar::app::UpdateSources sources = [] {
    palimar::app::UpdateSources s;
    s.official_relay_url = "https://upd.example.com:8443/relay";
    s.release_repository = "ostrand/palimar";
    return s;
  }();
  const std::string file = palimar::app::trusted_update_file(url, sources);
  if (file.empty()) return 0;
  if (!palimar::app::is_update_asset_name(file)) std::abort();
  if (!url.starts_with("https://")) std::abort();
  if (url.find_first_of("?#\\ ") != std::string_view::npos) std::abort();
  const std::string_view authority = url.substr(8, url.find('/', 8) - 8);
  if (authority.find('@') != std::string_view::npos) std::abort();
  if (url.find("/../") != std::string_view::npos || url.find("/./") != std::string_view::npos)
    std::abort();
  return 0;
}

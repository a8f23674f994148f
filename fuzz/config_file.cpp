// config.json's reader: any bytes; settings it accepts write back (both layouts) to
// text that reads as the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/config.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config =
      store::config_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  auto pretty = store::config_from_json(store::config_to_pretty_json(*config));
  if (!pretty || !(*pretty == *config)) std::abort();
  auto compact = store::config_from_json(store::serialize_config(*config));
  if (!compact || !(*compact == *config)) std::abort();
  return 0;
}

// OpenCode's own files as session chat reads them: the provider keys scanned out of a
// configuration that need not be valid JSON, failed model calls found in its log, and
// the model option of an ACP answer. Nothing may crash, provider ids are raw slices of
// the text, and an error text is short and well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chat/acp_options.h"
#include "chat/resident_turn.h"
#include "common/json.h"
#include "common/text.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& id : chat::opencode_provider_ids(text)) {
    if (id.size() > text.size() || text.find(id) == std::string_view::npos) std::abort();
  }
  const std::string lossy = common::lossy_utf8(text);
  if (auto error = chat::find_opencode_error(lossy, "ses_1")) {
    if (error->empty() || common::count_code_points(*error) > 240 ||
        !common::is_valid_utf8(*error)) {
      std::abort();
    }
  }
  if (auto value = common::parse_json(text)) {
    if (auto config = chat::parse_acp_model_config(*value)) {
      for (size_t i = 0; i < config->options.size(); ++i) {
        const auto& c = config->options[i];
        if (c.value.empty() || c.name.empty()) std::abort();
        for (size_t j = 0; j < i; ++j) {
          if (config->options[j].value == c.value) std::abort();
        }
      }
    }
  }
  return 0;
}

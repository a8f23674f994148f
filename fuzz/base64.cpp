// The strict Base64 decoder: any text, under every alphabet and padding rule. Whatever it
// accepts must be the encoder's own spelling of the bytes it gave back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64.h"

using palimar::common::base64_decode;
using palimar::common::base64_encode;
using palimar::common::Base64Alphabet;
using palimar::common::Base64Padding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrl}) {
    for (auto padding :
         {Base64Padding::kRequired, Base64Padding::kOptional, Base64Padding::kForbidden}) {
      const auto bytes = base64_decode(text, alphabet, padding);
      if (!bytes) continue;
      const bool padded = text.find('=') != std::string_view::npos || text.size() % 4 == 0;
      if (base64_encode(*bytes, alphabet, padded) != text) std::abort();
    }
  }
  return 0;
}

#pragma once
// The one Base64 codec (RFC 4648). Decoding is strict: a text is either exactly what the
// encoder would have written for some bytes, or it is refused. Foreign characters
// (whitespace included), a misplaced "=", an impossible length and non-zero stray bits in
// the last character all give no value, so one byte string has one accepted spelling per
// alphabet and padding choice.

#include <optional>
#include <string>
#include <string_view>

namespace palimar::common {

enum class Base64Alphabet { kStandard, kUrl };  // "+/" or "-_" for the last two digits

enum class Base64Padding {
  kRequired,   // the length is a multiple of four, "=" fills the last group
  kOptional,   // either the padded form or the form without any "="
  kForbidden,  // no "=" anywhere
};

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);

std::optional<std::string> base64_decode(std::string_view text,
                                         Base64Alphabet alphabet = Base64Alphabet::kStandard,
                                         Base64Padding padding = Base64Padding::kRequired);

}  // namespace palimar::common

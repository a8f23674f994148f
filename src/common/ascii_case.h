#pragma once
// ASCII letters only, for fixed names such as file names, header values, hosts and ids,
// where Unicode case folding or classes would match more than intended. Bytes of UTF-8
// text are never letters here.

#include <string>
#include <string_view>

namespace palimar::common {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
constexpr char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string to_lower_ascii(std::string_view text);

// True when a and b are equal once 'A'..'Z' are read as 'a'..'z'; other bytes must match.
bool equals_ascii_ci(std::string_view a, std::string_view b);

// True when every byte of `text` is an ASCII letter, a digit or one of `marks` (the empty
// text is). Length and first-character rules stay with the caller.
bool is_ascii_name(std::string_view text, std::string_view marks);

}  // namespace palimar::common

#pragma once
// UTF-8 text helpers. Character classes and case mapping come from ICU, so they follow
// the Unicode tables rather than the C locale.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::common {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes one code point at `pos` and advances it. Ill-formed input yields U+FFFD and
// advances past the maximal ill-formed subsequence.
char32_t decode_utf8(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl, No.
bool is_numeric(char32_t cp);
// Alphabetic or numeric.
bool is_alphanumeric(char32_t cp);

// Removes White_Space characters at both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// True when nothing but White_Space remains.
bool is_blank(std::string_view text);

// Full Unicode lower-case mapping (locale-independent, final sigma in context).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

size_t count_code_points(std::string_view text);
// The first `max` code points (the whole text when it has fewer).
std::string truncate_code_points(std::string_view text, size_t max);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Every occurrence of `from` replaced, scanning left to right without rescanning.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The items with `sep` between each two.
std::string join(const std::vector<std::string>& items, std::string_view sep);

// The text without terminal colour and cursor sequences (ESC "[" … letter, and a bare
// "[<digits;>m" whose ESC was lost).
std::string strip_ansi(std::string_view text);

}  // namespace palimar::common

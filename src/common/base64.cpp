/*
 * Turns bytes into Base64 text and back, for two alphabets that share one code path. The digit
 * strings drive encoding, and the value tables derived from them at compile time drive decoding,
 * so the two directions cannot drift apart. Decoding settles the padding and length first, then
 * looks up each digit, and checks the leftover bits last; a failure at any stage gives no value.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace palimar::common {

namespace {

constexpr std::string_view kStandardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kNotADigit = -1;

// Inverts a digit string: the entry at a character's byte value is its position, so 'A' gives 0
// and '/' gives 63 in the standard table.
constexpr std::array<int8_t, 256> reverse_table(std::string_view digits) {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kNotADigit;
  for (size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<unsigned char>(digits[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr auto kStandardValues = reverse_table(kStandardDigits);
constexpr auto kUrlValues = reverse_table(kUrlDigits);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const std::string_view digits = alphabet == Base64Alphabet::kUrl ? kUrlDigits : kStandardDigits;
  std::string out;
  // Rounds up to whole groups: 4 bytes need 2 groups, so 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, which is
    // "TWFu".
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  const size_t rest = size - i;
  if (rest == 0) return out;
  // The missing bytes count as zero bits: the single byte 4D gives digits 19 and 16, so "TQ", then
  // "==" if padded.
  uint32_t v = uint32_t{data[i]} << 16;
  if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
  out += digits[(v >> 18) & 63];
  out += digits[(v >> 12) & 63];
  if (rest == 2) out += digits[(v >> 6) & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                         Base64Padding padding) {
  const auto& values = alphabet == Base64Alphabet::kUrl ? kUrlValues : kStandardValues;

  // Split off the padding: at most two "=", only at the very end.
  size_t pad_count = 0;
  // A third "=" stays in the body, where the table lookup refuses it.
  while (pad_count < text.size() && pad_count < 2 && text[text.size() - 1 - pad_count] == '=') {
    ++pad_count;
  }
  const std::string_view body = text.substr(0, text.size() - pad_count);
  const size_t tail = body.size() % 4;  // digits in the last, partial group
  if (tail == 1) return std::nullopt;   // one digit carries fewer than eight bits

  if (pad_count > 0) {
    if (padding == Base64Padding::kForbidden) return std::nullopt;
    // The padding must fill the last group exactly: 2 digits + "==" or 3 digits + "=".
    if (tail == 0 || tail + pad_count != 4) return std::nullopt;
  } else if (tail != 0 && padding == Base64Padding::kRequired) {
    return std::nullopt;
  }

  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int digits_in_acc = 0;
  for (const char ch : body) {
    // The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
    const int8_t v = values[static_cast<unsigned char>(ch)];
    if (v == kNotADigit) return std::nullopt;  // a foreign character or an inner "="
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++digits_in_acc == 4) {
      out += static_cast<char>((acc >> 16) & 0xff);
      out += static_cast<char>((acc >> 8) & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      digits_in_acc = 0;
    }
  }
  if (digits_in_acc == 2) {
    // 12 bits: one byte and four stray bits that must be zero.
    if (acc & 0xf) return std::nullopt;
    // "TQ" leaves 0x4D0 here, which yields 4D; "TR" leaves 0x4D1 and was refused above.
    out += static_cast<char>((acc >> 4) & 0xff);
  } else if (digits_in_acc == 3) {
    // 18 bits: two bytes and two stray bits that must be zero.
    if (acc & 0x3) return std::nullopt;
    out += static_cast<char>((acc >> 10) & 0xff);
    out += static_cast<char>((acc >> 2) & 0xff);
  }
  return out;
}

}  // namespace palimar::common

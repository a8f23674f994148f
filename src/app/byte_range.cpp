#include "app/byte_range.h"

#include <limits>
#include <optional>

#include "common/ascii_case.h"

namespace palimar::app {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a number past 64 bits saturates (it still lies past any file's end).
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

bool unit_is_bytes(std::string_view unit) { return common::equals_ascii_ci(unit, "bytes"); }

}  // namespace

ByteRangeAnswer resolve_byte_range(std::string_view header, uint64_t size) {
  ByteRangeAnswer whole;
  header = trim(header);
  const size_t eq = header.find('=');
  if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq)))) return whole;
  const std::string_view range_text = trim(header.substr(eq + 1));
  if (range_text.find(',') != std::string_view::npos) return whole;
  const size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim(range_text.substr(0, dash));
  const std::string_view last_text = trim(range_text.substr(dash + 1));

  ByteRangeAnswer answer;
  answer.kind = ByteRangeAnswer::Kind::kPartial;
  if (first_text.empty()) {
    // "-N": the last N bytes.
    const auto suffix = number(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {ByteRangeAnswer::Kind::kUnsatisfiable};
    answer.first = *suffix >= size ? 0 : size - *suffix;
    answer.last = size - 1;
    return answer;
  }
  const auto first = number(first_text);
  if (!first) return whole;
  uint64_t last = kMax;
  if (!last_text.empty()) {
    const auto given = number(last_text);
    if (!given || *given < *first) return whole;
    last = *given;
  }
  if (*first >= size) return {ByteRangeAnswer::Kind::kUnsatisfiable};
  answer.first = *first;
  answer.last = last >= size ? size - 1 : last;
  return answer;
}

std::string content_range(const ByteRangeAnswer& answer, uint64_t size) {
  if (answer.kind == ByteRangeAnswer::Kind::kPartial)
    return "bytes " + std::to_string(answer.first) + "-" + std::to_string(answer.last) + "/" +
           std::to_string(size);
  return "bytes */" + std::to_string(size);
}

}  // namespace palimar::app

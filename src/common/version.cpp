#include "common/version.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace palimar::common {

std::vector<uint64_t> parse_version_numbers(std::string_view version) {
  std::string_view rest = trim(version);
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  std::vector<uint64_t> numbers;
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] < '0' || rest[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(rest.data() + i, rest.data() + end, n);
    if (ec == std::errc() && ptr == rest.data() + end) numbers.push_back(n);
    i = end;
  }
  return numbers;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version_numbers(candidate);
  const auto b = parse_version_numbers(current);
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace palimar::common

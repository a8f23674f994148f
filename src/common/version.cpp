/*
 * Reduces version texts to lists of numbers and compares the lists position by position.
 * Everything between the digit runs only separates them, so "1.2.3-beta.4" reads as 1, 2, 3, 4.
 */
#include "common/version.h"

#include <algorithm>
#include <limits>

#include "common/text.h"

namespace palimar::common {

std::vector<uint64_t> parse_version_numbers(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<uint64_t> numbers;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    uint64_t value = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. Once a run fails,
      // `value` stays unchanged and the test keeps failing, while the loop still consumes the
      // remaining digits so they are not read as a new number.
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) fits = false;
      if (fits) value = value * 10 + digit;
    }
    if (fits) numbers.push_back(value);
  }
  return numbers;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version_numbers(candidate);
  const auto b = parse_version_numbers(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace palimar::common

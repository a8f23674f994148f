/*
 * Runs the header's per-character ASCII helpers over whole strings, with no locale involved and an
 * early stop at the first byte that settles a comparison or a name check.
 */
#include "common/ascii_case.h"

namespace palimar::common {

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}

bool is_ascii_name(std::string_view text, std::string_view marks) {
  for (char c : text) {
    if (!is_ascii_alnum(c) && marks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace palimar::common

#pragma once
// Version texts as people write them ("v0.14.0", "1.2.3-beta.4"), compared by their
// numbers.

#include <cstdint>
#include <string_view>
#include <vector>

namespace palimar::common {

// Trimmed, every leading "v"/"V" removed, then each maximal run of ASCII digits is one
// number; a run too large for 64 bits is skipped. No digits give an empty list.
std::vector<uint64_t> parse_version_numbers(std::string_view text);

// True when `candidate` is strictly newer than `current`: the first differing position
// decides, a missing position counting as 0 (so "0.13.6.0" equals "0.13.6", and a text
// without numbers is never newer).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace palimar::common

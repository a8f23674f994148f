#pragma once
// Release versions as dotted numbers, compared number by number (so 0.13.10 is later than
// 0.13.6, which a text comparison gets wrong).

#include <cstdint>
#include <string_view>
#include <vector>

namespace palimar::common {

// The numbers of a version text in order, after trimming and dropping leading "v"/"V":
// every run of ASCII digits is one number, so "1.2.0-beta.4" gives 1, 2, 0, 4 and a text
// without digits gives none. A run too large for 64 bits is left out.
std::vector<uint64_t> parse_version_numbers(std::string_view version);

// Whether `candidate` is a later version than `current`; missing trailing numbers count
// as 0, so "1.2" and "1.2.0" are the same version.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace palimar::common

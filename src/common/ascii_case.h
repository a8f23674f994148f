#pragma once
// Case-insensitive comparison for ASCII letters only, for fixed names such as file names
// and header values where Unicode case folding would match more than intended.

#include <string_view>

namespace palimar::common {

// True when a and b are equal once 'A'..'Z' are read as 'a'..'z'; other bytes must match.
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace palimar::common

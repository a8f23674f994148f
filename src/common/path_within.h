#pragma once
// Whether one path lies inside another, compared component by component, so "/a/bc" is
// not inside "/a/b". Nothing is normalised: callers pass canonical or lexically normal
// paths.

#include <filesystem>

namespace palimar::common {

// True when `path` is `base` or lies below it; a trailing separator of `base` is ignored.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace palimar::common

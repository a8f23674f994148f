#include "common/version.h"

#include <gtest/gtest.h>

namespace palimar::common {
namespace {

TEST(Version, NumbersAreTheDigitRuns) {
  using V = std::vector<uint64_t>;
  EXPECT_EQ(parse_version_numbers("  v0.14.0 "), (V{0, 14, 0}));
  EXPECT_EQ(parse_version_numbers("1.2.3-beta.4"), (V{1, 2, 3, 4}));
  EXPECT_EQ(parse_version_numbers("Vv2"), (V{2}));
  EXPECT_EQ(parse_version_numbers("unknown"), V{});
  EXPECT_EQ(parse_version_numbers("1.99999999999999999999.3"), (V{1, 3}));
  EXPECT_EQ(parse_version_numbers("18446744073709551615"), (V{18446744073709551615ULL}));
}

TEST(Version, NewerComparesPositionByPosition) {
  const struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"v0.14.0", "0.13.6", true},   {"v0.13.10", "0.13.6", true}, {"v0.13.6", "0.13.6", false},
      {"0.13.6.0", "0.13.6", false}, {"0.13.6.1", "0.13.6", true}, {"0.13", "0.13.6", false},
      {"unknown", "0.13.6", false},  {"1", "unknown", true},       {"0.9.9", "0.13.6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer);
  }
}

}  // namespace
}  // namespace palimar::common

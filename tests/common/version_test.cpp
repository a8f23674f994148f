#include "common/version.h"

#include <gtest/gtest.h>

namespace palimar::common {
namespace {

TEST(Version, NumbersAreReadAfterTrimmingAndLeadingVs) {
  EXPECT_EQ(parse_version_numbers(" v0.13.6 "), (std::vector<uint64_t>{0, 13, 6}));
  EXPECT_EQ(parse_version_numbers("vV1.2"), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(parse_version_numbers("1.2.0-beta.4"), (std::vector<uint64_t>{1, 2, 0, 4}));
  EXPECT_TRUE(parse_version_numbers("unknown").empty());
  EXPECT_EQ(parse_version_numbers("1.99999999999999999999999.3"), (std::vector<uint64_t>{1, 3}));
}

TEST(Version, LaterVersionsCompareNumberByNumber) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.13.10", "0.13.6", true},  {"0.13.6.1", "0.13.6", true}, {"0.13.6.0", "0.13.6", false},
      {"0.13.6", "0.13.6", false},  {"1.0", "0.13.6", true},      {"0.13.5", "0.13.6", false},
      {"unknown", "0.13.6", false}, {"v0.14.0", "0.13.6", true},  {"", "0.13.6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer);
  }
}

}  // namespace
}  // namespace palimar::common

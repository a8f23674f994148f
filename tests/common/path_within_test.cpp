#include "common/path_within.h"

#include <gtest/gtest.h>

namespace palimar::common {
namespace {

TEST(PathIsWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* base;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},      {"/a/b/c.txt", "/a/b", true}, {"/a/b/c", "/a/b/", true},
      {"/a/bc", "/a/b", false},    {"/a", "/a/b", false},        {"/x/b/c", "/a/b", false},
      {"/a/b/../c", "/a/b", true},  // not normalised: the caller passes canonical paths
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_within(c.path, c.base), c.within) << c.path << " in " << c.base;
}

}  // namespace
}  // namespace palimar::common

#include "common/hash.h"

#include <gtest/gtest.h>

namespace palimar::common {
namespace {

TEST(SipHash13, KnownAnswersForLegacyIds) {
  // "{}" then 0xFF: the derived id of the first id-less "{}" line of a pass.
  EXPECT_EQ(hex16(siphash13(std::string("{}\xff", 3))), "5477a4babbc26733");
  SipHasher13 h;
  h.write("{}");
  h.write_u8(0xff);
  h.write_u64_le(1);
  EXPECT_EQ(hex16(h.finish()), "65353502ce980ffc");
}

TEST(Fnv1a, KnownAnswers) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5U);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cU);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968U);
}

}  // namespace
}  // namespace palimar::common

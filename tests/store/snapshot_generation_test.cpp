#include <gtest/gtest.h>

#include "store/snapshot_cache.h"

namespace palimar::store {
namespace {

TEST(SnapshotCacheGeneration, BuildBegunBeforeAnInvalidationIsNotStored) {
  invalidate_snapshot_cache();
  const auto now = std::chrono::steady_clock::now();
  const uint64_t before = snapshot_cache_generation();
  EXPECT_TRUE(store_snapshot_cache_if_current(OrderedJson{{"n", 1}}, now, before));
  EXPECT_EQ(read_snapshot_cache()->snapshot, (OrderedJson{{"n", 1}}));

  const uint64_t started = snapshot_cache_generation();
  invalidate_snapshot_cache();  // a change while the build ran
  EXPECT_FALSE(store_snapshot_cache_if_current(OrderedJson{{"n", 2}}, now, started));
  EXPECT_FALSE(read_snapshot_cache());

  EXPECT_TRUE(
      store_snapshot_cache_if_current(OrderedJson{{"n", 3}}, now, snapshot_cache_generation()));
  EXPECT_EQ(read_snapshot_cache()->snapshot, (OrderedJson{{"n", 3}}));
  invalidate_snapshot_cache();
}

}  // namespace
}  // namespace palimar::store

/*
 * Guards one shared pointer to an immutable snapshot, together with a generation counter, by a
 * single mutex. Functions that replace or empty the value move the old pointer out under the lock
 * and release it after unlocking, so freeing a large snapshot does not hold up other threads.
 * hold_snapshot_build uses a separate mutex, so reads and invalidations carry on during a build.
 */
#include "store/snapshot_cache.h"

#include <memory>
#include <mutex>

namespace palimar::store {
namespace {

struct Slot {
  std::mutex mutex;
  // Shared so that a read copies a pointer under the lock, not the whole snapshot.
  std::shared_ptr<const CachedSnapshot> value;
  uint64_t generation = 0;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void invalidate_snapshot_cache() {
  std::shared_ptr<const CachedSnapshot> old;
  {
    std::lock_guard lock(slot().mutex);
    old.swap(slot().value);
    ++slot().generation;
  }
  // `old` is released here, outside the lock.
}

// `held` keeps the snapshot alive once the lock is gone, so the full copy at the end is made
// unlocked.
std::optional<CachedSnapshot> read_snapshot_cache() {
  std::shared_ptr<const CachedSnapshot> held;
  {
    std::lock_guard lock(slot().mutex);
    held = slot().value;
  }
  if (!held) return std::nullopt;
  return *held;
}

void store_snapshot_cache(OrderedJson snapshot, std::chrono::steady_clock::time_point built_at) {
  auto fresh =
      std::make_shared<const CachedSnapshot>(CachedSnapshot{std::move(snapshot), built_at});
  std::shared_ptr<const CachedSnapshot> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::exchange(slot().value, std::move(fresh));
  }
}

void drop_snapshot_built_before(std::chrono::steady_clock::time_point cutoff) {
  std::shared_ptr<const CachedSnapshot> old;
  {
    std::lock_guard lock(slot().mutex);
    if (slot().value && slot().value->built_at < cutoff) old.swap(slot().value);
  }
}

std::unique_lock<std::mutex> hold_snapshot_build() {
  static std::mutex building;
  return std::unique_lock(building);
}

uint64_t snapshot_cache_generation() {
  std::lock_guard lock(slot().mutex);
  return slot().generation;
}

bool store_snapshot_cache_if_current(OrderedJson snapshot,
                                     std::chrono::steady_clock::time_point built_at,
                                     uint64_t generation) {
  auto fresh =
      std::make_shared<const CachedSnapshot>(CachedSnapshot{std::move(snapshot), built_at});
  std::shared_ptr<const CachedSnapshot> old;
  {
    std::lock_guard lock(slot().mutex);
    // Compared under the same lock as the exchange, so no invalidation fits between them: noted 4,
    // now 5, and the fresh snapshot is dropped.
    if (slot().generation != generation) return false;
    old = std::exchange(slot().value, std::move(fresh));
  }
  return true;
}

}  // namespace palimar::store

#include "store/snapshot_cache.h"

#include <memory>
#include <mutex>

namespace palimar::store {
namespace {

struct Slot {
  std::mutex mutex;
  // Shared so that a read copies a pointer under the lock, not the whole snapshot.
  std::shared_ptr<const CachedSnapshot> value;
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
  }
  // `old` is released here, outside the lock.
}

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
  auto fresh = std::make_shared<const CachedSnapshot>(CachedSnapshot{std::move(snapshot), built_at});
  std::shared_ptr<const CachedSnapshot> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::exchange(slot().value, std::move(fresh));
  }
}

}  // namespace palimar::store

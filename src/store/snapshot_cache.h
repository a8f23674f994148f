#pragma once
// The one slot that holds the last dashboard snapshot built. Writers of anything the
// snapshot shows empty it; only the snapshot builder fills and reads it.

#include <chrono>
#include <optional>

#include "common/json.h"

namespace palimar::store {

struct CachedSnapshot {
  OrderedJson snapshot;
  std::chrono::steady_clock::time_point built_at;
};

// Safe from any thread, also while holding other locks; takes no other lock.
void invalidate_snapshot_cache();
std::optional<CachedSnapshot> read_snapshot_cache();
void store_snapshot_cache(OrderedJson snapshot, std::chrono::steady_clock::time_point built_at);

}  // namespace palimar::store

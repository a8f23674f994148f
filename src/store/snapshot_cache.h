#pragma once
// The one slot that holds the last dashboard snapshot built. Writers of anything the
// snapshot shows empty it; only the snapshot builder fills and reads it.

#include <chrono>
#include <cstdint>
#include <mutex>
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

// Every invalidation moves the generation on. A builder reads it before it starts and
// stores through store_snapshot_cache_if_current, so a snapshot begun before a change is
// never kept after it (it would show the old data for the whole cache period). Answers
// whether the snapshot was stored.
uint64_t snapshot_cache_generation();
bool store_snapshot_cache_if_current(OrderedJson snapshot,
                                     std::chrono::steady_clock::time_point built_at,
                                     uint64_t generation);

// Empties the slot when what it holds was built before `cutoff`; unlike an invalidation it
// leaves the generation alone, so a build under way still lands.
void drop_snapshot_built_before(std::chrono::steady_clock::time_point cutoff);

// Held by the builder for the whole build: one build at a time fills the one slot. The
// windows ask together (at start-up, after each change), and on a large ledger parallel
// builds only share the CPU.
std::unique_lock<std::mutex> hold_snapshot_build();

}  // namespace palimar::store

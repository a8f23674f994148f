#pragma once
// The dashboard snapshot: one JSON object with the keys projects, agents, entries,
// proposals, todos, stats, config, ledgerPath, usage, timing, gatewayHijack, taskUsage,
// gatewayCalls, chatRuns and skills, in that order. build_snapshot never fails: a
// source that cannot be read contributes its empty value. snapshot_cache reuses the last
// build for 1.5 s; every change empties the slot (store/snapshot_cache.h), and a build
// that began before a change is not kept after it.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "app/subsystems.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::app {

inline constexpr std::chrono::milliseconds kSnapshotCacheAge{1500};
inline constexpr size_t kSnapshotEntries = 800;
inline constexpr size_t kSnapshotGatewayCalls = 30;
// Repository statuses are read in parallel by at most this many threads.
inline constexpr size_t kRepoWarmUpThreads = 8;

// False for the seven bookkeeping kinds (injection, git_commit, todo_update,
// usage_event, commit_result, commit_proposal, workspace_change).
bool is_activity_kind(std::string_view kind);

// A fresh build, not cached (what the phone server calls).
OrderedJson build_snapshot(const Subsystems& services);

// The cached snapshot when younger than kSnapshotCacheAge, else a fresh build (stored
// unless the slot was emptied while it ran). Time from common::clock().
OrderedJson snapshot_cache(const Subsystems& services);

// Command get_snapshot: the snapshot, or "读取快照失败：<cause>" when the build fails
// unexpectedly (the cache keeps what it held).
Result<OrderedJson> get_snapshot(const Subsystems& services);

}  // namespace palimar::app

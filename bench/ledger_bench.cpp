// Ledger append, read (cold and cached) and delete on ledgers of realistic agent records.
// Each size gets its own home under the temp folder (kept, so the same file can be timed
// with other tools): $TMPDIR/palimar-bench-<n>/.ostrand/ledger.jsonl.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/file_io.h"
#include "common/time.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;
using namespace palimar::store;

// Times appending to, reading and deleting from ledgers of generated records, each under its own
// temp folder. HOME selects the ledger, so every benchmark sets it before asking for a store path.
// The read benchmarks share files that use_ledger writes once per size and leaves in place, while
// append and delete start from an emptied folder and remove it afterwards. The ledger cache
// outlives a single call, so the read runs clear it themselves to separate cold from cached.
fs::path bench_root(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / ("palimar-bench-" + tag);
}

// An agent's work record as the system writes it: about 400 bytes, some Chinese text.
std::string record_line(int64_t i) {
  LedgerEntry e;
  e.id = "bench-" + std::to_string(i);
  e.kind = i % 7 == 0 ? "todo" : "agent_record";
  e.timestamp =
      common::format_rfc3339_local(common::from_unix_millis(1'740'792'600'123 + i * 1000));
  e.project = "palimar-" + std::to_string(i % 5);
  e.agent = i % 2 ? "codex" : "claude";
  e.summary = "修复账本读取时的边界情况 #" + std::to_string(i) + ": handle CR LF and trailing BOM";
  e.version_tag = "v0." + std::to_string(i % 13);
  e.files_touched = {"src/store/ledger.cpp", "tests/store/ledger_test.cpp"};
  e.next_step = "run the full suite";
  e.change_scale = ChangeScale{i % 300, i % 9};
  e.status = i % 3 ? "done" : "";
  e.source = "agent";
  return common::dump_json(*ledger_entry_to_value(e)) + "\n";
}

// Points HOME at the size's folder, writing its ledger once.
void use_ledger(int64_t entries) {
  static std::map<int64_t, fs::path> made;
  const fs::path root = bench_root(std::to_string(entries));
  ::setenv("HOME", root.c_str(), 1);
  // HOME is switched even for a size already written, since another benchmark may have moved it;
  // only the writing is skipped.
  if (made.count(entries)) return;
  fs::create_directories(data_dir());
  std::string text;
  // Reserving 420 bytes a record, 420 MB for a million, spares repeated copying as the text grows.
  text.reserve(static_cast<size_t>(entries) * 420);
  for (int64_t i = 0; i < entries; ++i) text += record_line(i);
  (void)common::write_file_atomic(ledger_path(), text);
  made[entries] = root;
  invalidate_ledger_cache();
}

void BM_AppendLedgerEntry(benchmark::State& state) {
  const fs::path root = bench_root("append");
  // The framework may call this function several times while settling the iteration count, so each
  // call starts from an empty ledger.
  fs::remove_all(root);
  ::setenv("HOME", root.c_str(), 1);
  fs::create_directories(data_dir());
  LedgerEntry e;
  e.agent = "codex";
  e.project = "palimar";
  e.summary = "修复账本读取时的边界情况: handle CR LF and trailing BOM";
  e.files_touched = {"src/store/ledger.cpp", "tests/store/ledger_test.cpp"};
  e.change_scale = ChangeScale{120, 3};
  for (auto _ : state) {
    auto id = append_ledger_entry(e);
    benchmark::DoNotOptimize(id);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_AppendLedgerEntry);

void BM_ReadLedgerCold(benchmark::State& state) {
  use_ledger(state.range(0));
  size_t bytes = fs::file_size(ledger_path());
  for (auto _ : state) {
    state.PauseTiming();
    invalidate_ledger_cache();
    state.ResumeTiming();
    LedgerList list = read_ledger();
    if (static_cast<int64_t>(list->size()) != state.range(0))
      state.SkipWithError("wrong entry count");
    state.PauseTiming();
    // The local handle must let go before the cache does, or the list would be freed at the end of
    // the loop body with the clock running.
    list.reset();
    invalidate_ledger_cache();  // frees the list outside the timed part
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLedgerCold)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ReadLedgerCached(benchmark::State& state) {
  use_ledger(state.range(0));
  (void)read_ledger();
  // The read just before filled the cache, so the loop times repeat reads.
  for (auto _ : state) {
    LedgerList list = read_ledger();
    benchmark::DoNotOptimize(list);
  }
  // Keeps a list of up to a million entries from staying in memory during later benchmarks.
  invalidate_ledger_cache();
}
BENCHMARK(BM_ReadLedgerCached)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond);

void BM_DeleteLedgerEntry(benchmark::State& state) {
  const int64_t n = state.range(0);
  const fs::path root = bench_root("delete-" + std::to_string(n));
  fs::remove_all(root);
  ::setenv("HOME", root.c_str(), 1);
  fs::create_directories(backups_dir());
  std::string text;
  for (int64_t i = 0; i < n; ++i) text += record_line(i);
  (void)common::write_file_atomic(ledger_path(), text);
  // Starts in the middle and moves up one id at a time, so each pass removes a record still
  // present: 50,000 first, then 50,001.
  int64_t next = n / 2;
  for (auto _ : state) {
    auto removed = delete_ledger_entry("bench-" + std::to_string(next++));
    if (!removed.ok()) state.SkipWithError(removed.error().c_str());
    state.PauseTiming();
    // Emptied with the clock stopped, so that backups do not pile up from one deletion to the
    // next.
    fs::remove_all(backups_dir());
    fs::create_directories(backups_dir());
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_DeleteLedgerEntry)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

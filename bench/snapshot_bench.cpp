// The dashboard snapshot on a data directory with 20 registered projects (real git
// repositories, each with a remote and a tracked change) and a 100k-entry ledger.
//   cold:    ledger, repository-status and child-count caches emptied before each build
//   rebuild: after a ledger change (ledger re-read, git statuses still cached)
//   other change: after a change that left the ledger alone (the parsed ledger is reused)
//   cached:  the 1.5 s slot answers
// Agent detection keeps its own 120 s cache in all three. The home lives in
// $TMPDIR/palimar-bench-snapshot and is kept between runs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/snapshot.h"
#include "common/file_io.h"
#include "common/time.h"
#include "git/repo_status.h"
#include "platform/process.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "store/snapshot_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;

constexpr int kProjects = 20;
constexpr int64_t kEntries = 100'000;

void git(const fs::path& dir, std::vector<std::string> args) {
  platform::ProcessOptions o;
  o.argv = {"git",
            "-C",
            dir.string(),
            "-c",
            "user.name=Bench",
            "-c",
            "user.email=bench@example.com",
            "-c",
            "commit.gpgsign=false"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  (void)platform::run_process(o);
}

void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "palimar-bench-snapshot";
  ::setenv("HOME", root.c_str(), 1);
  fs::create_directories(store::data_dir());
  std::vector<store::Project> projects;
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = "proj-" + std::to_string(i);
    const fs::path dir = root / "work" / name;
    if (!fs::exists(dir / ".git")) {
      fs::create_directories(dir / "src");
      (void)common::write_file_atomic(dir / "src" / "main.rs", "fn main() {}\n");
      git(dir, {"init", "-q", "-b", "main"});
      git(dir, {"add", "."});
      git(dir, {"commit", "-q", "-m", "init"});
      git(dir, {"remote", "add", "origin", "https://example.com/" + name + ".git"});
      (void)common::write_file_atomic(dir / "src" / "main.rs", "fn main() { println!(); }\n");
    }
    projects.push_back(
        {.id = "p" + std::to_string(i), .name = name, .path = dir.string(), .added_at = "t"});
  }
  (void)store::save_projects(projects);
  if (!fs::exists(store::ledger_path())) {
    std::string text;
    text.reserve(static_cast<size_t>(kEntries) * 400);
    for (int64_t i = 0; i < kEntries; ++i) {
      store::LedgerEntry e;
      e.id = "bench-" + std::to_string(i);
      e.kind = i % 10 == 0 ? "workspace_change" : "agent_record";
      e.timestamp =
          common::format_rfc3339_local(common::from_unix_millis(1'740'792'600'123 + i * 1000));
      e.project = "proj-" + std::to_string(i % kProjects);
      e.agent = i % 2 ? "codex" : "Claude Code";
      e.summary = "修复账本读取时的边界情况 #" + std::to_string(i);
      e.version_tag = "v0." + std::to_string(i % 13);
      e.files_touched = {"src/main.rs"};
      e.change_scale = store::ChangeScale{i % 300, i % 9};
      text += common::dump_json(*store::ledger_entry_to_value(e)) + "\n";
    }
    (void)common::write_file_atomic(store::ledger_path(), text);
  }
  store::invalidate_ledger_cache();
}

// The subsystems the snapshot reads, over a writer of their own that is never started.
const app::Subsystems& services() {
  static inject::ContractWriter writer;
  static const app::Subsystems s(writer);
  return s;
}

void BM_SnapshotCold(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    state.PauseTiming();
    store::invalidate_ledger_cache();
    git::forget_all_repo_statuses();
    store::clear_child_project_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(app::build_snapshot(services()));
  }
}
BENCHMARK(BM_SnapshotCold)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SnapshotRebuild(benchmark::State& state) {
  prepare();
  // What the page is handed: the answer's size as sent.
  state.counters["answer_KB"] =
      static_cast<double>(app::build_snapshot(services()).dump().size()) / 1024;
  for (auto _ : state) {
    store::invalidate_ledger_cache();
    benchmark::DoNotOptimize(app::snapshot_cache(services()));
  }
}
BENCHMARK(BM_SnapshotRebuild)->Unit(benchmark::kMillisecond)->Iterations(10);

// After a change the watcher reports that touched no ledger line (a settings file, a
// server's token): the snapshot is rebuilt from the parsed ledger still held.
void BM_SnapshotOtherChange(benchmark::State& state) {
  prepare();
  (void)app::snapshot_cache(services());
  for (auto _ : state) {
    store::invalidate_snapshot_cache();
    benchmark::DoNotOptimize(app::snapshot_cache(services()));
  }
}
BENCHMARK(BM_SnapshotOtherChange)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SnapshotCached(benchmark::State& state) {
  prepare();
  store::invalidate_snapshot_cache();
  (void)app::snapshot_cache(services());
  for (auto _ : state) benchmark::DoNotOptimize(app::snapshot_cache(services()));
}
BENCHMARK(BM_SnapshotCached)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

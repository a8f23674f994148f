// The workspace watcher on a project shaped like a JavaScript monorepo: 200 source folders
// beside a node_modules of 50,000 folders (10,000 packages of five folders each). Reports
// the inotify watches the first pass takes ("watches") against every folder in the tree
// ("folders"), and the time of that pass. The tree lives in $TMPDIR/palimar-bench-watch.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/subsystems.h"
#include "app/workspace_watcher.h"
#include "store/paths.h"
#include "store/project.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;

fs::path root() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / "palimar-bench-watch";
}

size_t prepare() {
  static size_t folders = 0;
  ::setenv("HOME", root().c_str(), 1);
  if (folders) return folders;
  const fs::path project = root() / "monorepo";
  for (int i = 0; i < 200; ++i)
    fs::create_directories(project / "packages" / ("app" + std::to_string(i / 10)) /
                           ("mod" + std::to_string(i)));
  for (int i = 0; i < 10000; ++i) {
    const fs::path pkg = project / "node_modules" / ("pkg" + std::to_string(i));
    for (const char* sub : {"lib/util", "dist", "src"}) fs::create_directories(pkg / sub);
  }
  fs::create_directories(store::data_dir());
  store::Project p{.id = "bench",
                   .name = "monorepo",
                   .path = project.string(),
                   .added_at = "2026-01-01T00:00:00Z"};
  p.allow_container = true;
  (void)store::save_projects({p});
  folders = 1;
  for (auto it = fs::recursive_directory_iterator(project);
       it != fs::recursive_directory_iterator(); ++it)
    folders += it->is_directory() ? 1 : 0;
  return folders;
}

void BM_WorkspaceWatchMonorepo(benchmark::State& state) {
  const size_t folders = prepare();
  size_t watches = 0;
  for (auto _ : state) {
    app::WorkspaceWatcher watcher;
    watcher.run_pass();
    watches = watcher.watch_count();
    benchmark::DoNotOptimize(watches);
  }
  state.counters["watches"] = static_cast<double>(watches);
  state.counters["folders"] = static_cast<double>(folders);
}
BENCHMARK(BM_WorkspaceWatchMonorepo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

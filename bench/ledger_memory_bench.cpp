// What the process holds for a loaded ledger: the heap in use (mallinfo2) and the resident
// set after reading a 100k-line ledger of notes (one line in a hundred a todo, as
// bench/desktop_bench.sh writes it), and after building the dashboard snapshot on it.
// Counters, in MB: "list" is the cached ledger alone, "snapshot" what the first snapshot
// adds, "rss" the process's resident growth over both; "idle" what is still held once
// reads have stopped for longer than the store's hold.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/snapshot.h"
#include "common/file_io.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "store/snapshot_cache.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;

constexpr int kProjects = 20;
constexpr int kLines = 100'000;

// In use over every arena: mallinfo2 sees only the main one, and the ledger is read on
// several threads. From malloc_info's totals: what the arenas took from the system, less
// their free chunks, plus the large blocks mapped on their own.
double heap_mb() {
  ::malloc_trim(0);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (!out) return 0;
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string xml(text, size);
  std::free(text);
  // The totals are the last of each tag in the text.
  auto total = [&](const std::string& tag) -> double {
    const size_t at = xml.rfind(tag);
    if (at == std::string::npos) return 0;
    const size_t v = xml.find("size=\"", at);
    return v == std::string::npos ? 0 : std::stod(xml.substr(v + 6));
  };
  const double used = total("<system type=\"current\"") - total("<total type=\"fast\"") -
                      total("<total type=\"rest\"") + total("<total type=\"mmap\"");
  return used / (1 << 20);
}

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

void prepare() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "palimar-bench-ledger-memory";
  ::setenv("HOME", root.c_str(), 1);
  fs::create_directories(store::data_dir());
  std::vector<store::Project> projects;
  for (int i = 0; i < kProjects; ++i) {
    const fs::path dir = root / "code" / ("project-" + two(i));
    fs::create_directories(dir);
    projects.push_back({.id = "p-" + two(i),
                        .name = "project-" + two(i),
                        .path = dir.string(),
                        .added_at = "2025-01-01T00:00:00Z"});
  }
  (void)store::save_projects(projects);
  if (fs::exists(store::ledger_path())) return;
  std::string text;
  for (int n = 0; n < kLines; ++n) {
    const int day = n / 1440, minute = n % 1440;
    text += R"({"id":"e)" + std::to_string(n) + R"(","type":")" + (n % 100 ? "note" : "todo") +
            R"(","timestamp":"2025-)" + two(1 + (day / 28) % 12) + "-" + two(1 + day % 28) + "T" +
            two(minute / 60) + ":" + two(minute % 60) + R"(:00+08:00","project":"project-)" +
            two(n % kProjects) + R"(","agent":"codex","summary":"entry )" + std::to_string(n) +
            R"(: a line of work of ordinary length"})" + "\n";
  }
  (void)common::write_file_atomic(store::ledger_path(), text);
}

const app::Subsystems& services() {
  static inject::ContractWriter writer;
  static const app::Subsystems s(writer);
  return s;
}

void BM_LedgerHeld(benchmark::State& state) {
  prepare();
  double list = 0, snapshot = 0, rss = 0;
  for (auto _ : state) {
    store::invalidate_ledger_cache();
    const double heap0 = heap_mb(), rss0 = rss_mb();
    store::LedgerList held = store::read_ledger();
    const double heap1 = heap_mb();
    OrderedJson built = app::snapshot_cache(services());
    benchmark::DoNotOptimize(built);
    const double heap2 = heap_mb();
    list = heap1 - heap0;
    snapshot = heap2 - heap1;
    rss = rss_mb() - rss0;
  }
  state.counters["list_MB"] = list;
  state.counters["snapshot_MB"] = snapshot;
  state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_LedgerHeld)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LedgerIdle(benchmark::State& state) {
  prepare();
  double idle = 0, rss = 0;
  for (auto _ : state) {
    store::invalidate_ledger_cache();
    const double heap0 = heap_mb(), rss0 = rss_mb();
    benchmark::DoNotOptimize(app::snapshot_cache(services()));
    std::this_thread::sleep_for(store::kLedgerIdleHold + std::chrono::seconds(1));
    idle = heap_mb() - heap0;
    rss = rss_mb() - rss0;
  }
  state.counters["idle_MB"] = idle;
  state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_LedgerIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

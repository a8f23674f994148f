// Start time of a child program (`git --version`, to its end) through the process layer,
// from this small process and from the same process holding a touched 1 GiB heap. A
// child must start in the same time from both: the dashboard runs its git calls from a
// process that holds the whole ledger.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "platform/process.h"

namespace {

using namespace palimar;

void BM_SpawnGitVersion(benchmark::State& state) {
  const size_t heap_bytes = static_cast<size_t>(state.range(0)) << 20;
  std::unique_ptr<char[]> heap;
  if (heap_bytes > 0) {
    heap.reset(new char[heap_bytes]);
    // Every page resident, as a heap in use is.
    std::memset(heap.get(), 1, heap_bytes);
    benchmark::DoNotOptimize(heap.get());
  }
  platform::ProcessOptions o;
  o.argv = {"git", "--version"};
  for (auto _ : state) {
    auto r = platform::run_process(o);
    if (!r || !r->succeeded()) {
      state.SkipWithError("git --version failed");
      break;
    }
    benchmark::DoNotOptimize(r->out);
  }
  state.counters["heap_MiB"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SpawnGitVersion)
    ->ArgName("heap_MiB")
    ->Arg(0)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

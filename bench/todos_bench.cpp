// derive_todos over a ledger of 100k lines (20k todos, 80k todo_updates) and a todos.json
// of 20k states, cold (ledger re-read) and warm (ledger cached; todos.json is read at every
// call by design), and jq running the same merge, blocking and sort (todos_merge.jq)
// on the same files; the first jq run is checked byte for byte against todo_to_json.
// The data lives in $TMPDIR/palimar-bench-todos/.ostrand.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "common/json.h"
#include "platform/process.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "work/todos.h"

namespace {

namespace fs = std::filesystem;
using namespace palimar;

constexpr int kTodos = 20000;

// The width is fixed and the zone is UTC, so comparing two stamps as text also orders them in
// time; stamp(61) gives 2025-01-01T00:01:01.000Z.
std::string stamp(int64_t seconds) {
  char buf[40];
  const int64_t s = 1'735'689'600 + seconds;  // 2025-01-01T00:00:00Z
  const time_t t = static_cast<time_t>(s);
  struct tm tm {};
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

fs::path root() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / "palimar-bench-todos";
}

void prepare() {
  static bool done = false;
  ::setenv("HOME", root().c_str(), 1);
  // The return comes after HOME is set, so each benchmark points the store at this folder while
  // the files are written once per process.
  if (done) return;
  done = true;
  fs::create_directories(root() / ".ostrand");
  std::string ledger;
  static const char* statuses[] = {"open", "doing", "done", "failed"};
  for (int i = 0; i < kTodos; ++i) {
    std::string deps;
    if (i % 5 == 0 && i > 0) deps = R"(,"dependsOn":["t)" + std::to_string(i - 1) + R"("])";
    ledger += R"({"id":"t)" + std::to_string(i) + R"(","type":"todo","timestamp":")" + stamp(i) +
              R"(","project":"p)" + std::to_string(i % 7) + R"(","agent":")" +
              (i % 3 ? "codex" : "Palimar") + R"(","summary":"todo number )" + std::to_string(i) +
              "\"" + deps + "}\n";
  }
  for (int j = 0; j < 4 * kTodos; ++j) {
    const int i = (j * 7919) % kTodos;
    ledger += R"({"type":"todo_update","todoId":"t)" + std::to_string(i) + R"(","status":")" +
              statuses[j % 4] + R"(","timestamp":")" + stamp(kTodos + j) + R"(","agent":"codex"})" +
              "\n";
  }
  (void)common::write_file_atomic(store::ledger_path(), ledger);
  work::TodoStates states;
  for (int i = 0; i < kTodos; ++i) {
    work::TodoState& s = states["t" + std::to_string(i * 13 % kTodos)];
    s.status = statuses[i % 4];
    s.updated_at = stamp(kTodos + (i * 5));
    s.attempts = i % 3;
    if (i % 11 == 0) s.content = "edited " + std::to_string(i);
  }
  (void)common::write_file_atomic(work::todo_states_path(), work::serialize_todo_states(states));
  store::invalidate_ledger_cache();
}

void BM_DeriveTodosCold(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    // Only the process's own cache is dropped; the kernel may still hold the file's pages.
    store::invalidate_ledger_cache();
    benchmark::DoNotOptimize(work::derive_todos());
  }
}
BENCHMARK(BM_DeriveTodosCold)->Unit(benchmark::kMillisecond);

void BM_DeriveTodosWarm(benchmark::State& state) {
  prepare();
  (void)store::read_ledger();
  for (auto _ : state) benchmark::DoNotOptimize(work::derive_todos());
}
BENCHMARK(BM_DeriveTodosWarm)->Unit(benchmark::kMillisecond);

void BM_JqSameMerge(benchmark::State& state) {
  prepare();
  const char* src = std::getenv("PALIMAR_SOURCE_DIR");
  const fs::path program = fs::path(src ? src : ".") / "bench" / "todos_merge.jq";
  if (!platform::find_executable("jq") || !fs::exists(program)) {
    state.SkipWithError("jq or bench/todos_merge.jq not found (set PALIMAR_SOURCE_DIR)");
    return;
  }
  platform::ProcessOptions options;
  // With -n the program must pull the ledger lines in itself, and --slurpfile wraps the file in an
  // array, so the states are at $states[0].
  options.argv = {"jq",
                  "-c",
                  "-n",
                  "--slurpfile",
                  "states",
                  work::todo_states_path().string(),
                  "-f",
                  program.string(),
                  store::ledger_path().string()};
  options.timeout = std::chrono::minutes(5);
  bool checked = false;
  for (auto _ : state) {
    auto run = platform::run_process(options);
    if (!run || !run->succeeded()) {
      state.SkipWithError("jq failed");
      return;
    }
    if (!checked) {
      checked = true;
      // jq ends its output with a newline, so one is added before the comparison.
      std::string ours = work::todo_to_json(work::derive_todos()) + "\n";
      if (run->out != ours) state.SkipWithError("jq's output differs from todo_to_json");
    }
  }
}
// The fixed count keeps the library from repeating the slow jq run to fill its minimum time.
BENCHMARK(BM_JqSameMerge)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

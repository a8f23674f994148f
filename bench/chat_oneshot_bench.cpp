// A one-shot Claude Code turn replaying a 200 MB stream-json capture (about a million
// "stream_event" lines and a "result"), from the agent's first byte to "done", beside jq
// picking the same deltas out of the same file and `cat | wc -l` reading it. The turn's
// figures: wall time, deltas seen (all of them must arrive) and the process's peak RSS
// against the reply's size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/recording_app_handle.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/resident_session.h"
#include "common/json.h"
#include "platform/process.h"

namespace palimar::chat {
namespace {

namespace fs = std::filesystem;

struct Capture {
  fs::path dir;
  fs::path file;
  size_t deltas = 0;
  size_t reply_bytes = 0;
};

const Capture& capture() {
  static const Capture c = [] {
    Capture out;
    char tmpl[] = "/tmp/palimar-chat-bench-XXXXXX";
    out.dir = ::mkdtemp(tmpl);
    static fs::path made;
    made = out.dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    out.file = out.dir / "capture.jsonl";
    std::ofstream f(out.file);
    size_t written = 0;
    const std::string piece = "Streaming words of a long answer, with some 中文 and punctuation. ";
    while (written < (size_t{200} << 20)) {
      Json line = {
          {"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", piece + std::to_string(out.deltas)}}}}},
          {"session_id", "0199aaaa-bbbb-4ccc-8ddd-eeeeffff0000"}};
      const std::string s = line.dump() + "\n";
      f << s;
      written += s.size();
      out.reply_bytes += piece.size() + std::to_string(out.deltas).size();
      ++out.deltas;
    }
    f << R"({"type":"result","session_id":"0199aaaa-bbbb-4ccc-8ddd-eeeeffff0000","result":"","usage":{"input_tokens":1,"output_tokens":2}})"
      << "\n";
    // The fake agent under the name of Claude's program, playing the capture.
    const fs::path bin = out.dir / "bin";
    fs::create_directories(bin);
    const fs::path agent =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "fake_agent";
    fs::create_symlink(agent, bin / "claude");
    std::ofstream(out.dir / "scenario.txt") << "cat " << out.file.string() << "\n";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", out.dir.c_str(), 1);
    ::setenv("FAKE_AGENT_SCENARIO", (out.dir / "scenario.txt").c_str(), 1);
    return out;
  }();
  return c;
}

// Counts what reaches the page instead of keeping it.
class CountingHandle : public app::RecordingAppHandle {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override {
    if (event != "session-chat") return;
    if (payload["kind"] == "delta") ++deltas;
    if (payload["kind"] == "done") done = true;
  }
  std::atomic<size_t> deltas{0};
  std::atomic<bool> done{false};
};

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_OneShotReplay(benchmark::State& state) {
  const Capture& c = capture();
  const double before = peak_rss_mib();
  size_t deltas = 0;
  for (auto _ : state) {
    CountingHandle app;
    ChatState chat;
    auto id = start_chat_run(chat, &app, "claude-code", "0199aaaa-bbbb-4ccc-8ddd-eeeeffff0000",
                             c.dir.string(), "replay", false, false);
    if (!id) {
      state.SkipWithError(id.error().c_str());
      return;
    }
    wait_for_chat_turns(chat, std::chrono::minutes(10));
    deltas = app.deltas;
    // Nothing the run started may outlive the tables and the handle it reports to.
    state.PauseTiming();
    stop_all_resident_sessions(chat, std::chrono::seconds(10));
    state.ResumeTiming();
  }
  state.counters["deltas"] = static_cast<double>(deltas);
  state.counters["deltas_expected"] = static_cast<double>(c.deltas);
  state.counters["reply_MiB"] = static_cast<double>(c.reply_bytes) / (1 << 20);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_before_MiB"] = before;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(c.file)));
}
BENCHMARK(BM_OneShotReplay)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void run_tool(benchmark::State& state, std::vector<std::string> argv) {
  capture();
  if (!platform::find_executable(argv.front())) {
    state.SkipWithError((argv.front() + " is not installed").c_str());
    return;
  }
  platform::ProcessOptions o;
  o.argv = std::move(argv);
  o.timeout = std::chrono::minutes(10);
  o.max_output = size_t{1} << 20;  // drained, not kept
  for (auto _ : state) {
    auto r = platform::run_process(o);
    if (!r || !r->succeeded()) {
      state.SkipWithError("the tool failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(capture().file)));
}

void BM_Jq(benchmark::State& state) {
  run_tool(state, {"jq", "-c", R"(select(.type=="stream_event")|.event.delta.text)",
                   capture().file.string()});
}
BENCHMARK(BM_Jq)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CatWc(benchmark::State& state) {
  run_tool(state, {"sh", "-c", "cat \"$1\" | wc -l", "sh", capture().file.string()});
}
BENCHMARK(BM_CatWc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace palimar::chat

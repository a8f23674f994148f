// The secret scan's diff walk over a 200 MB diff with planted credentials, beside ripgrep
// running the same ten patterns single-threaded over the same added lines. Both must find
// the same lines; the figures are wall time and CPU time of one pass each.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "git/secret_rules.h"
#include "git/secret_scan.h"
#include "platform/process.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;

// Line n of the file is the n-th added line of the diff, both counted from 1, and `planted` holds
// the n of each line given a credential.
struct Corpus {
  std::string diff;
  fs::path added_lines;  // the same lines without their "+", one per line
  std::set<uint64_t> planted;
};

// Built on the first call and shared by both benchmarks after that. The seed is fixed and numbers
// are taken with % rather than a library distribution, so a rebuild gives the same lines.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    std::mt19937 rng(7);
    const std::string words[] = {"const", "value", "return", "token_count", "password_hint", "api",
                                 "render(", "items.map", "// note", "if (x > 3) {", "sk-", "AKIA"};
    const std::string planted[] = {std::string("AK") + "IA" + "QWERTYUIOP123456",
                                   std::string("gh") + "p_" + std::string(36, 'a'),
                                   std::string("s") + "k-" + std::string(24, 'b'),
                                   "password = \"abcdefghijklmnopqr\""};
    std::string lines;
    // The hunk starts at +1, so the first added line is number 1, which is also what rg -n calls
    // it in the file.
    out.diff = "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -0,0 +1 @@\n";
    uint64_t n = 0;
    while (out.diff.size() < (size_t{200} << 20)) {
      std::string line;
      const int count = 4 + static_cast<int>(rng() % 10);
      for (int i = 0; i < count; ++i) line += words[rng() % std::size(words)] + " ";
      ++n;
      // About one line in 5,000 gets a credential. The last word left a space behind it, so the
      // credential stands apart from that word and ends the line.
      if (rng() % 5000 == 0) {
        line += planted[rng() % std::size(planted)];
        out.planted.insert(n);
      }
      out.diff += "+" + line + "\n";
      lines += line + "\n";
    }
    // A folder of its own: two runs at once on one machine must not share the file.
    std::string tmpl = (fs::temp_directory_path() / "palimar-scan-bench-XXXXXX").string();
    const char* dir = ::mkdtemp(tmpl.data());
    if (!dir) throw std::runtime_error("mkdtemp failed");
    // atexit takes a plain function, so the lambda can't capture the path and reads it from a
    // static. The static is constructed before the handler is registered, so the handler runs
    // before it is destroyed.
    static fs::path made;
    made = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    out.added_lines = made / "added-lines.txt";
    // The temporary stream closes at the end of this statement, so its buffer is flushed before rg
    // opens the file.
    std::ofstream(out.added_lines) << lines;
    return out;
  }();
  return c;
}

// User plus system time. With RUSAGE_CHILDREN the total covers only children already waited for
// and keeps growing, so the caller takes the difference around a run.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void BM_ScanDiff(benchmark::State& state) {
  const Corpus& c = corpus();
  std::set<uint64_t> found;
  for (auto _ : state) {
    found.clear();
    for (const SecretHit& h : scan_diff_for_secrets(c.diff)) found.insert(h.line);
  }
  state.counters["lines_found"] = static_cast<double>(found.size());
  state.counters["planted"] = static_cast<double>(c.planted.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.diff.size()));
}
BENCHMARK(BM_ScanDiff)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ripgrep(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!platform::find_executable("rg")) {
    state.SkipWithError("rg (Debian ripgrep) is not installed");
    return;
  }
  platform::ProcessOptions o;
  // -o with an empty -r cuts each match down to its line number and a colon, such as "5003:", so
  // little output passes through the pipe. --no-config keeps a user's own rg settings out.
  o.argv = {"rg", "-j1", "--no-config", "-n", "--no-filename", "-o", "-r", ""};
  for (const SecretRule& rule : secret_rules()) {
    o.argv.push_back("-e");
    o.argv.push_back(rule.pattern);
  }
  o.argv.push_back(c.added_lines.string());
  o.timeout = std::chrono::minutes(5);
  std::set<uint64_t> rg_lines;
  double child_cpu = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    auto r = platform::run_process(o);
    child_cpu += cpu_seconds(RUSAGE_CHILDREN) - before;
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    rg_lines.clear();
    std::istringstream in(r->out);
    // The number is the text before the first colon. A line with two matches is printed twice, and
    // the set counts it once.
    std::string line;
    while (std::getline(in, line)) rg_lines.insert(std::stoull(line.substr(0, line.find(':'))));
  }
  // This scan runs after the timed loop, so it adds nothing to rg's figures.
  std::set<uint64_t> ours;
  for (const SecretHit& h : scan_diff_for_secrets(c.diff)) ours.insert(h.line);
  state.counters["lines_found"] = static_cast<double>(rg_lines.size());
  state.counters["same_lines"] = ours == rg_lines ? 1 : 0;
  state.counters["child_cpu_s"] = child_cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.diff.size()));
}
BENCHMARK(BM_Ripgrep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace palimar::git

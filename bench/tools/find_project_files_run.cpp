// Runs the project file walker over the folders given, for bench/project_files_vs_find.sh.
//   palimar_find_files [--lifted] [--repeat N] <query> <folder>...
// Prints the best wall time of N walks on stderr ("wall_ms <ms>") and the hits of the last
// walk on stdout, one full path a line. --lifted walks with no caps on hits or entries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "agents/project_files.h"

int main(int argc, char** argv) {
  using namespace palimar;
  bool lifted = false;
  int repeat = 1;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lifted") {
      lifted = true;
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      break;
    }
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: %s [--lifted] [--repeat N] <query> <folder>...\n", argv[0]);
    return 2;
  }
  const std::string query = argv[i++];
  std::vector<store::Project> projects;
  for (; i < argc; ++i) {
    store::Project p;
    p.id = p.name = std::to_string(projects.size());
    p.path = argv[i];
    projects.push_back(std::move(p));
  }
  agents::FileWalkBudget budget;
  if (lifted) {
    budget.max_hits = budget.hits_per_project = budget.max_entries =
        std::numeric_limits<size_t>::max();
  }
  const uint64_t limit = lifted ? std::numeric_limits<uint64_t>::max() : agents::kMaxFileHits;
  std::vector<agents::ProjectFileHit> hits;
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    hits = agents::find_project_files(projects, query, limit, budget);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  for (const auto& h : hits) std::printf("%s\n", h.path.c_str());
  std::fprintf(stderr, "wall_ms %.3f\n", best);
  return 0;
}

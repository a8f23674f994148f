// palimar-guard bash|write: answers one PreToolUse hook call of Claude Code. The tool
// call arrives as one JSON object on standard input; printing nothing allows it, one line
// of the hook protocol's JSON refuses it. Whatever cannot be read is allowed: the guard is
// a tripwire in the agent's way, and must never wedge the agent.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "git/tool_guard.h"
#include "store/paths.h"
#include "store/project.h"

namespace {

constexpr size_t kMaxInput = size_t{4} << 20;

std::string read_stdin() {
  std::string data;
  char buf[16384];
  while (data.size() < kMaxInput) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace palimar;
  if (argc != 2) return 0;
  const std::string_view mode = argv[1];
  const std::string input = read_stdin();
  std::optional<std::string> refusal;
  if (mode == "bash") {
    refusal = git::bash_guard_refusal(input);
  } else if (mode == "write") {
    git::WriteGuardRoots roots;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) roots.cwd = cwd;
    roots.data_dir = store::data_dir().string();
    const char* tmp = std::getenv("TMPDIR");
    roots.temp_dir = tmp && *tmp ? tmp : "/tmp";
    for (const store::Project& p : store::load_projects()) roots.project_paths.push_back(p.path);
    refusal = git::write_guard_refusal(input, roots);
  }
  if (refusal) std::cout << git::guard_deny_output(*refusal) << "\n";
  return 0;
}

// What Claude Code hands the tool-use guards on standard input. A refusal is always
// answered as one line of the hook protocol's JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "git/tool_guard.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const git::WriteGuardRoots roots{
      "/work/p", "/home/u/.ostrand", "/tmp", {"/work/p", "relative/x"}};
  for (auto refusal : {git::bash_guard_refusal(text), git::write_guard_refusal(text, roots)}) {
    if (!refusal) continue;
    const std::string out = git::guard_deny_output(*refusal);
    if (out.find('\n') != std::string::npos || !common::parse_json(out)) std::abort();
  }
  return 0;
}

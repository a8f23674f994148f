// The agents' session logs: the first byte picks an agent, the rest is that agent's log
// file, put where the agent keeps it under a HOME of the fuzzer's own. Each run reads the
// session list of that agent and the transcript of every session found, as the session
// commands do. Codex's two files (index, rollout) are the rest split at its first NUL.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "agents/sessions_sources.h"
#include "agents/transcript_reader.h"
#include "support/fuzz_home.h"

using namespace palimar;
namespace fs = std::filesystem;

namespace {

using Reader = void (*)(std::vector<agents::AgentSession>&);

struct Source {
  const char* file;  // below HOME
  Reader read;
};

const Source kSources[] = {
    {".claude/projects/-home-ann-shop/5e1c.jsonl", agents::read_claude_sessions},
    {".codex/sessions/2025/05/rollout-1.jsonl", agents::read_codex_sessions},
    {".workbuddy/projects/p/s1.jsonl", agents::read_workbuddy_sessions},
    {".codebuddy/projects/p/s1.jsonl", agents::read_workbuddy_sessions},
    {".config/Cindy/pi-agent-home/sessions/a.jsonl", agents::read_cindy_sessions},
    {".cursor/projects/home-ann-shop/agent-transcripts/t1/t1.jsonl", agents::read_cursor_sessions},
    {".qoder/projects/p/a.jsonl", agents::read_qoder_sessions},
    {".gemini/antigravity/brain/a1b2c3d4-0000-4000-8000-000000000000/.system_generated/logs/"
     "transcript.jsonl",
     agents::read_antigravity_sessions},
    {".dsh/storages/session_projcache/sessions/s1.json", agents::read_deepseek_sessions},
};
constexpr size_t kCodex = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fuzz::FuzzHome& home = fuzz::fuzz_home();
  const size_t pick = data[0] % std::size(kSources);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::error_code ec;
  for (const auto& item : fs::directory_iterator(home.path(), ec)) fs::remove_all(item.path(), ec);
  home.make_data_dir();

  if (pick == kCodex) {
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
      home.write(".codex/session_index.jsonl", bytes.substr(0, nul));
      bytes.remove_prefix(nul + 1);
    }
  }
  home.write(kSources[pick].file, bytes);

  std::vector<agents::AgentSession> sessions;
  kSources[pick].read(sessions);
  for (const agents::AgentSession& session : sessions) {
    (void)agents::read_agent_transcript(session, 20);
  }
  return 0;
}

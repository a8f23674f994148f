// Agents' stores are other programs' folders: a FIFO or another special file named like a
// log or a database must never hold a reader (opening a FIFO for reading waits for a
// writer that never comes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "agents/sessions_list.h"
#include "agents/sessions_tokens.h"
#include "agents/transcript_reader.h"
#include "agents/work_timing.h"
#include "support/temp_home.h"

namespace palimar::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// Runs `work`; when it has not finished in time, a writer opens and closes every FIFO so
// that a blocked reader gets its end of file and the test can fail instead of hanging.
template <class F>
void finishes_without_a_writer(const std::vector<fs::path>& fifos, F work, const char* what) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(20s) == std::future_status::ready) return;
  ADD_FAILURE() << what << " waited on a FIFO";
  while (done.wait_for(100ms) != std::future_status::ready) {
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
}

TEST(SpecialFiles, FifosInTheStoresNeverBlockAReader) {
  palimar::testing::TempHome home;
  const fs::path h = home.path();
  const std::vector<fs::path> fifos = {
      h / ".claude/projects/-w-app/c1.jsonl",
      h / ".codex/session_index.jsonl",
      h / ".codex/sessions/2026/03/01/rollout-2026-03-01T16-00-00-x1.jsonl",
      h / ".copilot/session-store.db",
      h / ".local/share/opencode/opencode.db",
      h / ".cursor/projects/home-x/agent-transcripts/t1/t1.jsonl",
      h / ".qoder/projects/p/q1.jsonl",
  };
  for (const auto& f : fifos) make_fifo(f);

  finishes_without_a_writer(
      fifos,
      [] {
        std::vector<AgentSession> out;
        for (const auto& source : default_session_sources()) source(out);
        return out.size();
      },
      "the session sources");
  finishes_without_a_writer(
      fifos,
      [&] {
        size_t n = 0;
        for (const auto& [agent, id, source] :
             std::vector<std::tuple<std::string, std::string, fs::path>>{
                 {"claude-code", "c1", fifos[0]},
                 {"codex", "x1", fifos[1]},
                 {"copilot-cli", "s", fifos[3]},
                 {"opencode", "s", fifos[4]},
             }) {
          AgentSession s;
          s.agent_id = agent;
          s.id = id;
          s.source = source.string();
          n += read_agent_transcript(s, 10).size();
        }
        return n;
      },
      "the transcript readers");
  finishes_without_a_writer(
      fifos,
      [&] {
        AgentSession s;
        s.source = fifos[0].string();
        AgentSession codex;
        codex.agent_id = "codex";
        codex.id = "x1";
        codex.source = fifos[1].string();
        return build_session_work_records({s, codex}).size() +
               static_cast<size_t>(sum_jsonl_usage_tokens(fifos[6]));
      },
      "work timing and token sums");
}

}  // namespace
}  // namespace palimar::agents

// The Doubao desktop assistant exports chats to ~/Doubao/chats/<workspace>/<project>/.
// No file is opened: each project folder with files is one session, its files counted as
// messages and the newest modification time taken.

#include <string>
#include <utility>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxWorkspaces = 40;
constexpr size_t kMaxProjects = 20;
constexpr int kMaxDepth = 4;

}  // namespace

void read_doubao_sessions(std::vector<AgentSession>& out) {
  const fs::path root = platform::profile_dir() / "Doubao" / "chats";
  for (const auto& ws : list_entries(root, kMaxWorkspaces)) {
    if (!is_dir(ws.path())) continue;
    const std::string workspace = path_text(ws.path().filename());
    for (const auto& proj : list_entries(ws.path(), kMaxProjects)) {
      const std::string project = path_text(proj.path().filename());
      if (!is_dir(proj.path()) || project.starts_with(".")) continue;
      uint64_t files = 0;
      std::string newest = file_modified_rfc3339(proj.path());
      std::vector<std::pair<fs::path, int>> stack{{proj.path(), 0}};
      while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        if (depth >= kMaxDepth) continue;
        for (const auto& e : list_entries(dir)) {
          if (is_dir(e.path())) {
            stack.emplace_back(e.path(), depth + 1);
            continue;
          }
          ++files;
          std::string t = file_modified_rfc3339(e.path());
          if (t > newest) newest = std::move(t);
        }
      }
      if (files == 0) continue;
      AgentSession s;
      s.id = "doubao-" + workspace + "-" + project;
      s.agent_id = "doubao";
      s.agent = "豆包";
      s.title = "豆包工作区 · " + workspace + " / " + project;
      s.project = project;
      s.cwd = path_text(proj.path());
      s.updated_at = newest;
      s.source = s.cwd;
      s.message_count = files;
      out.push_back(std::move(s));
    }
  }
}

}  // namespace palimar::agents

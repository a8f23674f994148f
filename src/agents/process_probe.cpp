#include "agents/process_probe.h"

#include "agents/detection_roots.h"
#include "agents/name_vocabulary.h"
#include "common/text.h"
#include "platform/process_list.h"

namespace palimar::agents {

std::vector<std::string> parse_tasklist_csv(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim(line);
    if (line.empty() || line.front() != '"') continue;
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) continue;
    out.emplace_back(line.substr(1, close - 1));
  }
  return out;
}

std::vector<AgentEvidence> process_evidence(const std::vector<std::string>& images) {
  std::vector<AgentEvidence> out;
  for (const auto& image : images) {
    std::string name = image;
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.resize(name.size() - 4);
    if (!contains_agent_keyword(normalize_agent_name(name)) || is_auxiliary_program(name)) continue;
    out.push_back({name, "process:" + image, std::string(kKindProcess)});
  }
  return out;
}

std::vector<AgentEvidence> list_running_processes(const std::filesystem::path& proc_root) {
  return process_evidence(platform::running_process_names(proc_root));
}

std::vector<AgentEvidence> list_running_processes() {
  return list_running_processes(detection_roots().proc_root);
}

}  // namespace palimar::agents

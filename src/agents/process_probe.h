#pragma once
// Running processes. An agent that runs right now is installed even when nothing else
// shows it. Where the system lists processes with `tasklist /FO CSV /NH`, its output is
// parsed by parse_tasklist_csv; elsewhere the platform layer lists the names
// (platform/process_list.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_evidence.h"

namespace palimar::agents {

// The image names of `tasklist /FO CSV /NH` output, one per line that begins with a
// quoted field, in output order. Pure.
std::vector<std::string> parse_tasklist_csv(std::string_view text);

// One record of kind "运行进程" per image whose name (without a final ".exe" or ".EXE")
// names an agent and is not an auxiliary program: evidence "process:" and the image name.
std::vector<AgentEvidence> process_evidence(const std::vector<std::string>& images);

// process_evidence of the processes in the process table `proc_root`. Never fails.
std::vector<AgentEvidence> list_running_processes(const std::filesystem::path& proc_root);
std::vector<AgentEvidence> list_running_processes();

}  // namespace palimar::agents

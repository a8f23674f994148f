#pragma once
// What a terminal launch of a todo is made of: the files named after the todo in
// `scripts`, the project lock in `locks`, the agent's arguments, and the bash script that
// runs the agent in the foreground of the terminal and records its pid and exit code.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace palimar::work {

std::filesystem::path scripts_dir();
std::filesystem::path locks_dir();

// ASCII letters, digits, "-" and "_" of the id; where anything was dropped, "-" and eight
// hex digits of the id's hash follow, so two ids never share one file name. "task" stands
// in for an id with nothing left.
std::string safe_todo_file_id(std::string_view todo_id);

// Replaces the file whole with mode 0600, creating `scripts` (0700) when needed. Scripts
// hold the report token, so nobody else may read them.
Status write_script_file(const std::filesystem::path& path, std::string_view text);

// One terminal-launched todo per project. The check and the write happen under one lock
// of this process and the file is replaced in one step.
Status acquire_project_lock(const std::string& project_id, const std::string& todo_id);
void release_project_lock(const std::string& project_id, const std::string& todo_id);
std::filesystem::path project_lock_path(const std::string& project_id);

// The arguments that make a known agent work through the task file; none for others.
std::optional<std::vector<std::string>> cli_agent_args(const std::string& agent_id,
                                                       const std::string& task_file);

// A POSIX shell word for the text: single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

struct GatewayEnv {
  std::string openai_base;
  std::string anthropic_base;
  std::string report_token;
};

struct LaunchScript {
  std::string project_path;
  std::string todo_id;
  std::string project_name;
  std::string executor_name;
  std::string command;
  std::optional<std::vector<std::string>> args;
  std::string task_file;
  std::string pid_file;
  std::string exit_file;
  // Where the last bytes of the agent's error output are kept (empty: not kept).
  std::string error_file;
  std::string lock_file;
  std::optional<GatewayEnv> gateway;
};

std::string build_launch_script(const LaunchScript& script);

}  // namespace palimar::work

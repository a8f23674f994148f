#pragma once
// Why a terminal run of a todo failed, in one line for the todo's lastError: the agent's
// exit code and the end of what it wrote to its error output. The launch script keeps
// the last bytes of that output in a file beside the exit file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace palimar::work {

// Bytes of the agent's error output the launch script keeps.
inline constexpr size_t kErrorTailBytes = 4096;
// Characters of it a reason shows.
inline constexpr size_t kErrorTailChars = 200;

// "<name>.err" beside "<name>.exit".
std::filesystem::path error_output_path(const std::filesystem::path& exit_file);

// The last lines of an error output as one line: terminal sequences and control
// characters gone, blank lines dropped, at most kErrorTailChars characters (its start cut
// with "…"). Empty when nothing readable is left.
std::string error_output_tail(std::string_view bytes);

// error_output_tail of what the launch script kept beside the exit file; empty when none.
std::string kept_error_output(const std::filesystem::path& exit_file);

// "Agent 退出码 {}，且未回写完成", followed by "：" and the error output's tail when the
// run left one. The code is the exit file's text, "?" when it cannot be read.
std::string agent_exit_reason(const std::filesystem::path& exit_file);
// The exit file's text, trimmed; "?" when it cannot be read.
std::string exit_code_text(const std::filesystem::path& exit_file);

}  // namespace palimar::work

#include "platform/terminal.h"

#include <cstdlib>

#include "platform/process.h"

namespace palimar::platform {
namespace {

namespace fs = std::filesystem;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

// The program is looked up on our PATH and started through the process layer's detached
// start: argv only, a session of its own, its output away from our pipes.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const EnvironmentChange& env) {
  auto path = find_executable(program);
  if (!path) return make_error(program + " 未安装");
  std::vector<std::string> argv = {path->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started =
      start_detached(argv, -1, dir.empty() ? std::nullopt : std::optional<fs::path>(dir), env);
  PALIMAR_TRY(started);
  return {};
}

Status launch_in_terminal(const std::string& script, const std::string& title,
                          const std::string& dir) {
  if (!has_display())
    return make_error("没有图形桌面（DISPLAY / WAYLAND_DISPLAY 未设置），无法打开终端");
  const std::vector<std::string> args = {"-T",          title,    "-e",  "bash",
                                         "--noprofile", "--norc", script};
  Status first = start_detached("x-terminal-emulator", args, dir);
  if (first) return first;
  Status second = start_detached("xterm", args, dir);
  if (second) return second;
  return make_error("x-terminal-emulator 与 xterm 都无法启动：" + second.error());
}

}  // namespace palimar::platform

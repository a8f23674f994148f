#include "platform/terminal.h"

#include <cstdlib>

#include "platform/process.h"

namespace palimar::platform {
namespace {

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

// setsid -f leaves at once; the program then runs in its own session with its output
// away from our pipes, so nothing here waits for it. The shell text is fixed: the
// terminal and its arguments arrive as positional parameters, never inside it.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  if (!find_executable(program)) return make_error(program + " 未安装");
  ProcessOptions o;
  o.argv = {"setsid", "-f", "sh", "-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1", program};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir;
  o.timeout = std::chrono::seconds(10);
  auto run = run_process(o);
  if (!run) return make_error(run.error());
  if (!run->succeeded()) return make_error(run->err.empty() ? program + " 无法启动" : run->err);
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

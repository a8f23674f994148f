/*
 * Starts the script that replaces the program, and on a later start collects what it reported.
 * start_update_handover writes the script to the update folder, creates a pipe and launches the
 * shell with the read end; the write end goes back to the caller, and closing it is what lets the
 * script proceed. The script leaves its result in a log that report_last_update_outcome reads and
 * removes.
 */
#include "app/update_handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "app/logs.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/process.h"
#include "store/paths.h"

namespace palimar::app {

namespace {

// The new file is first copied beside the program, because a rename is atomic only within one file
// system and the update folder may be on another. A failed copy therefore leaves the old program
// untouched. The digest is compared as plain text, so $5 has to be in lower case.
constexpr std::string_view kScript =
    R"SH(# Replaces the program with its new version once the old process has ended.
# Every value arrives as a positional parameter; none is ever part of this text.
#   $1  a pipe whose only write end the old process holds: end-of-file means it ended
#   $2  the downloaded new program    $3  the program to replace
#   $4  the outcome log               $5  the new program's SHA-256, lower case
pipe=$1 new=$2 program=$3 log=$4 digest=$5

outcome() {
  printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" >>"$log"
}

cat <"$pipe" >/dev/null 2>&1

actual=$(sha256sum <"$new" 2>/dev/null) || actual=
actual=${actual%% *}
if [ "$actual" != "$digest" ]; then
  rm -f -- "$new"
  outcome "更新失败：新版本文件的 SHA-256 不符，已删除"
  exit 1
fi

staged="$program.update-$$"
if ! cp -- "$new" "$staged" || ! chmod --reference="$program" -- "$staged"; then
  rm -f -- "$staged"
  outcome "更新失败：无法在程序旁写入新版本"
  exit 1
fi
if ! mv -f -- "$staged" "$program"; then
  rm -f -- "$staged"
  outcome "更新失败：无法替换程序文件"
  exit 1
fi
rm -f -- "$new"

"$program" </dev/null >/dev/null 2>&1 &
outcome "更新完成：$program"
)SH";

}  // namespace

std::string_view apply_update_script() { return kScript; }

// O_EXCL makes the open fail if something reappears under the name after the unlink. The caller
// owns the raw descriptor and must close it.
Result<int> create_private_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(common::errno_text(errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(common::errno_text(errno));
  return fd;
}

Result<common::UniqueFd> start_update_handover(const Handover& h) {
  const fs::path script = h.update_dir / "apply-update.sh";
  {
    // The inner block closes the script file before the shell is started on it.
    auto fd = create_private_file(script);
    if (!fd) return make_error("写入更新脚本失败：" + fd.error());
    common::UniqueFd file(*fd);
    if (auto w = common::write_all_fd(file.get(), kScript); !w)
      return make_error("写入更新脚本失败：" + w.error());
  }
  int fds[2];
  // Both ends are close-on-exec from the start: a child that inherited the write end would keep
  // the script waiting after this process has ended.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return make_error("启动更新脚本失败：" + common::errno_text(errno));
  common::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // "/dev/stdin" becomes the script's $1, and the read end is passed along to serve as that input.
  auto started =
      platform::start_detached({"/bin/sh", script.string(), "/dev/stdin", h.new_file.string(),
                                h.program.string(), h.outcome_log.string(), h.sha256},
                               read_end.get());
  if (!started) return make_error("启动更新脚本失败：" + started.error());
  // Close-on-exec keeps it out of every later child.
  return write_end;
}

void report_last_update_outcome() {
  const fs::path log = store::logs_dir_path() / "update.log";
  auto text = common::read_file_state(log);
  if (text.state != common::ReadState::kOk) return;
  std::error_code ec;
  fs::remove(log, ec);
  size_t start = 0;
  // Takes one line at a time; a last line without a line break runs to the end of the text, and
  // empty lines are skipped.
  while (start < text.data.size()) {
    size_t end = text.data.find('\n', start);
    if (end == std::string::npos) end = text.data.size();
    const std::string line = text.data.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    append_log_line("update-history.log", line);
    if (line.find("更新失败") != std::string::npos)
      report_internal_failure("自动更新未完成：" + line);
  }
}

}  // namespace palimar::app

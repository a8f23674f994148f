// Who still has a replaced ledger open for writing. An agent that opened the ledger before
// a rewrite keeps writing into the file the rewrite replaced, for as long as it likes;
// such a file is watched until the last writer has let go of it, which only the system's
// table of open files can tell.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "store/ledger_file.h"

namespace palimar::store::detail {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool is_number(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether /proc/<pid>/fdinfo/<fd> says the descriptor may write.
bool opened_for_writing(const std::string& fdinfo) {
  const common::UniqueFd fd(::open(fdinfo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return true;  // gone or hidden: count it, a file kept open a while costs little
  char buf[512];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return true;
  buf[n] = '\0';
  const char* flags = std::strstr(buf, "flags:");
  if (!flags) return true;
  const long value = std::strtol(flags + 6, nullptr, 8);
  return (value & O_ACCMODE) != O_RDONLY;
}

}  // namespace

std::optional<std::vector<bool>> open_for_writing(const std::vector<FileKey>& files,
                                                  const std::string& name,
                                                  const std::vector<int>& own_fds) {
  std::vector<bool> held(files.size(), false);
  if (files.empty()) return held;
  Dir proc(::opendir("/proc"));
  if (!proc) return std::nullopt;
  const pid_t self = ::getpid();
  bool saw_self = false;
  char link[4096];
  while (const dirent* p = ::readdir(proc.get())) {
    if (!is_number(p->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(p->d_name));
    const std::string base = std::string("/proc/") + p->d_name;
    Dir fds(::opendir((base + "/fd").c_str()));
    if (!fds) continue;  // gone, or another user's, who cannot write our files
    saw_self |= pid == self;
    const int own_dir = ::dirfd(fds.get());
    while (const dirent* f = ::readdir(fds.get())) {
      if (!is_number(f->d_name)) continue;
      const int number = std::atoi(f->d_name);
      if (pid == self &&
          (number == own_dir || std::find(own_fds.begin(), own_fds.end(), number) != own_fds.end()))
        continue;
      const std::string entry = base + "/fd/" + f->d_name;
      // The link's text is cheap to get and names the file the descriptor was opened by,
      // which narrows the look at the file itself to the few that can match.
      const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      if (std::string_view(link, static_cast<size_t>(n)).find(name) == std::string_view::npos)
        continue;
      struct stat st {};
      if (::stat(entry.c_str(), &st) != 0) continue;
      for (size_t i = 0; i < files.size(); ++i) {
        if (held[i] || files[i].dev != st.st_dev || files[i].ino != st.st_ino) continue;
        if (opened_for_writing(base + "/fdinfo/" + f->d_name)) held[i] = true;
      }
    }
  }
  // Without a view of our own descriptors the table is not what it seems.
  if (!saw_self) return std::nullopt;
  return held;
}

}  // namespace palimar::store::detail

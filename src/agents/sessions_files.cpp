#include "agents/sessions_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/path_within.h"
#include "common/text.h"

namespace palimar::agents {
namespace {

struct Match {
  fs::path path;
  int64_t mtime_ns;
};

int64_t stat_mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<fs::path> find_session_files(const fs::path& root, std::string_view extension,
                                         size_t limit) {
  std::vector<Match> matches;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > 4 || matches.size() > 600) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      struct stat st {};
      const bool have = ::stat(p.c_str(), &st) == 0;
      if (have && S_ISDIR(st.st_mode)) {
        stack.emplace_back(p, depth + 1);
        continue;
      }
      if (extension_of(p.filename().native()) != extension) continue;
      int64_t t = 0;
      if (have) {
        t = stat_mtime_ns(st);
      } else if (struct stat lst{}; ::lstat(p.c_str(), &lst) == 0) {
        t = stat_mtime_ns(lst);
      }
      matches.push_back({p, t});
    }
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.mtime_ns > b.mtime_ns; });
  std::vector<fs::path> out;
  for (size_t i = 0; i < matches.size() && i < limit; ++i)
    out.push_back(std::move(matches[i].path));
  return out;
}

std::string rfc3339_seconds_local(int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

std::string file_modified_rfc3339(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return rfc3339_seconds_local(static_cast<int64_t>(st.st_mtim.tv_sec));
}

std::string millis_to_local_rfc3339(int64_t millis) {
  int64_t secs = millis / 1000;
  if (millis % 1000 < 0) secs -= 1;
  // Years -262143 ..= 262142, the range agents' date libraries share.
  constexpr int64_t kMin = -8334601228800LL;
  constexpr int64_t kMax = 8210266876799LL;
  if (secs < kMin || secs > kMax) return {};
  return rfc3339_seconds_local(secs);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.mtime_ns = std::max<int64_t>(0, stat_mtime_ns(st));
  s.size = static_cast<uint64_t>(st.st_size);
  return s;
}

std::optional<AgentFile> AgentFile::open(const fs::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return AgentFile(std::move(fd), static_cast<uint64_t>(st.st_size));
}

size_t AgentFile::read_into(uint64_t offset, char* buffer, size_t max_bytes) const {
  size_t got = 0;
  while (got < max_bytes) {
    const ssize_t n =
        ::pread(fd_.get(), buffer + got, max_bytes - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::string AgentFile::read_at(uint64_t offset, size_t max_bytes) const {
  // Callers pass caps far above most files: the buffer grows with what is there.
  std::string out;
  size_t got = 0;
  while (got < max_bytes) {
    out.resize(std::min(max_bytes, std::max<size_t>(65536, out.size() * 2)));
    const size_t n = read_into(offset + got, out.data() + got, out.size() - got);
    got += n;
    if (got < out.size()) break;
  }
  out.resize(got);
  return out;
}

std::optional<std::string> read_file_tail(const fs::path& path, uint64_t max_bytes) {
  auto file = AgentFile::open(path);
  if (!file) return std::nullopt;
  const uint64_t start = file->size() > max_bytes ? file->size() - max_bytes : 0;
  std::string data = file->read_at(start, static_cast<size_t>(file->size() - start));
  if (start > 0) {
    const size_t nl = data.find('\n');
    data = nl == std::string::npos ? std::string() : data.substr(nl + 1);
  }
  return data;
}

bool for_each_file_line_within(const fs::path& path, uint64_t max_bytes,
                               const std::function<bool(std::string_view)>& on_line) {
  auto file = AgentFile::open(path);
  if (!file) return false;
  constexpr size_t kBlock = size_t{1} << 18;
  std::string pending;
  uint64_t pos = 0;
  while (pos < max_bytes) {
    const std::string block =
        file->read_at(pos, static_cast<size_t>(std::min<uint64_t>(kBlock, max_bytes - pos)));
    if (block.empty()) break;
    pos += block.size();
    std::string_view rest(block);
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(rest);
        break;
      }
      std::string_view line = rest.substr(0, nl);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const bool go_on = on_line(line);
      pending.clear();
      if (!go_on) return true;
      rest.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty() && pending.back() == '\r') pending.pop_back();
  if (!pending.empty()) on_line(pending);
  return true;
}

bool is_local_path_text(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) return false;
  return true;
}

bool is_existing_dir_text(std::string_view text) {
  if (!is_local_path_text(text)) return false;
  return is_dir(fs::path(std::string(text)));
}

bool exists_text(std::string_view text) {
  if (!is_local_path_text(text)) return false;
  struct stat st {};
  return ::stat(std::string(text).c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir_no_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_no_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> regular_file_within(std::string_view file, const fs::path& root) {
  if (!is_local_path_text(file)) return std::nullopt;
  const fs::path path{std::string(file)};
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec || !common::path_is_within(real, real_root) || !is_regular(real)) return std::nullopt;
  return real;
}

std::string last_component(std::string_view text) {
  while (!text.empty() && is_sep(text.back())) text.remove_suffix(1);
  size_t start = text.size();
  while (start > 0 && !is_sep(text[start - 1])) --start;
  std::string_view name = text.substr(start);
  // "C:" alone is a drive, not a folder name.
  if (start == 0 && name.size() == 2 && name[1] == ':') return {};
  if (name == "." || name == "..") return {};
  return common::lossy_utf8(name);
}

std::string file_stem_text(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return common::lossy_utf8(name);
  return common::lossy_utf8(std::string_view(name).substr(0, dot));
}

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

bool for_each_limited_line(const fs::path& path, const LineLimits& limits,
                           const std::function<bool(std::string_view)>& on_line) {
  auto data = platform::read_file_prefix(path, limits.max_bytes);
  if (!data) return false;
  std::string_view rest(*data);
  size_t lines = 0;
  while (!rest.empty() && lines < limits.max_lines) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!common::is_valid_utf8(line)) {
      if (limits.stop_at_invalid_utf8) break;
      continue;
    }
    ++lines;
    if (!on_line(line)) break;
  }
  return true;
}

std::optional<std::string> read_json_document(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxJsonDocument)
    return std::nullopt;
  auto data = platform::read_file_prefix(path, kMaxJsonDocument + 1);
  if (!data || data->size() > kMaxJsonDocument) return std::nullopt;
  return data;
}

std::vector<fs::directory_entry> list_entries(const fs::path& dir, size_t limit) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end && out.size() < limit; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

std::vector<std::string> visible_subdirectories(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : list_entries(dir)) {
    if (!is_dir_no_link(e.path())) continue;
    const std::string name = path_text(e.path().filename());
    if (name.starts_with(".") || name == "node_modules") continue;
    names.push_back(name);
  }
  return names;
}

AgentSession session_from_file(const fs::path& file, std::string_view agent_id,
                               std::string_view agent, const std::string& title,
                               const std::string& cwd, uint64_t message_count) {
  AgentSession s;
  s.id = file_stem_text(file);
  s.agent_id = std::string(agent_id);
  s.agent = std::string(agent);
  s.title = title.empty() ? "（无标题会话）" : title;
  s.project = last_component(cwd);
  s.cwd = cwd;
  s.updated_at = file_modified_rfc3339(file);
  s.message_count = message_count;
  s.source = path_text(file);
  return s;
}

}  // namespace palimar::agents

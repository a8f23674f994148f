#include "inject/files.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/path_within.h"
#include "common/text.h"
#include "common/time.h"

namespace palimar::inject {

TextRead read_text(const fs::path& path) {
  TextRead out;
  common::FileRead r = common::read_file_state(path);
  switch (r.state) {
    case common::ReadState::kMissing:
      out.state = TextState::kMissing;
      return out;
    case common::ReadState::kFailed:
      out.state = TextState::kFailed;
      out.error = r.error;
      return out;
    case common::ReadState::kOk:
      break;
  }
  if (!common::is_valid_utf8(r.data)) {
    out.state = TextState::kNotUtf8;
    out.text = std::move(r.data);
    out.error = "文件不是 UTF-8 文本：" + path_text(path);
    return out;
  }
  out.state = TextState::kOk;
  out.text = std::move(r.data);
  return out;
}

std::optional<std::string> read_text_opt(const fs::path& path) {
  TextRead r = read_text(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r.text);
}

Status write_text(const fs::path& path, std::string_view text) {
  // A user's instruction file is often a link into a dotfiles folder.
  return common::write_file_atomic_through_link(path, text);
}

Status move_damaged_aside(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  fs::path target = path;
  target += ".broken-" + local_stamp(common::kStampMillis);
  return common::rename_replacing(path, target);
}

std::string unreadable_state_file(const fs::path& path, std::string_view cause) {
  return "无法读取 " + path_text(path) + "：" + std::string(cause) + "（原文件未改动）";
}

size_t find_line_marker(std::string_view text, std::string_view marker, size_t from) {
  size_t pos = from;
  while (true) {
    pos = text.find(marker, pos);
    if (pos == std::string_view::npos) return pos;
    // A byte-order mark in front of the first line still leaves the marker at its start.
    if (pos == 0 || text[pos - 1] == '\n' || (pos == 3 && text.starts_with("\xEF\xBB\xBF")))
      return pos;
    ++pos;
  }
}

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.string()); }

std::string file_name_text(const fs::path& path) {
  return common::lossy_utf8(path.filename().string());
}

std::string local_stamp(std::string_view format) {
  return common::format_local(common::clock().now(), format);
}

std::string file_time_rfc3339(fs::file_time_type t) {
  const auto sys =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
  std::string out = common::format_local(sys, "%Y-%m-%dT%H:%M:%S");
  const int64_t off = common::local_offset_seconds(sys);
  if (off == 0) return out + "Z";
  const int64_t a = off < 0 ? -off : off;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(a / 3600),
                static_cast<int>((a % 3600) / 60));
  return out + buf;
}

bool exists_no_throw(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
bool is_dir_no_throw(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
bool is_file_no_throw(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::canonical(inner, ec);
  if (ec) return false;
  fs::path b = fs::canonical(outer, ec);
  if (ec) return false;
  return common::path_is_within(a, b);
}

}  // namespace palimar::inject

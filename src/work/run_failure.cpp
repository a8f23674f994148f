#include "work/run_failure.h"

#include <vector>

#include "common/file_io.h"
#include "common/text.h"

namespace palimar::work {
namespace fs = std::filesystem;

fs::path error_output_path(const fs::path& exit_file) {
  fs::path out = exit_file;
  return out.replace_extension(".err");
}

std::string error_output_tail(std::string_view bytes) {
  // The kept bytes may begin inside a character; lossy_utf8 replaces that piece.
  const std::string text = common::strip_ansi(common::lossy_utf8(bytes));
  std::vector<std::string> lines;
  std::string line;
  const auto end_line = [&] {
    const std::string_view kept = common::trim(line);
    if (!kept.empty()) lines.emplace_back(kept);
    line.clear();
  };
  for (char c : text) {
    // A progress line redrawn with "\r" counts as its own line.
    if (c == '\n' || c == '\r') {
      end_line();
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  end_line();
  // From the end, as many whole lines as fit; the last line alone is cut if it must be.
  std::string joined;
  for (size_t i = lines.size(); i-- > 0;) {
    std::string more = joined.empty() ? lines[i] : lines[i] + " " + joined;
    if (!joined.empty() && common::count_code_points(more) > kErrorTailChars) break;
    joined = std::move(more);
  }
  if (common::count_code_points(joined) <= kErrorTailChars) return joined;
  // Keep the end: the last thing an agent says is usually why it stopped.
  std::vector<size_t> starts;
  for (size_t i = 0; i < joined.size(); ++i)
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) != 0x80) starts.push_back(i);
  return "…" + joined.substr(starts[starts.size() - (kErrorTailChars - 1)]);
}

std::string exit_code_text(const fs::path& exit_file) {
  auto text = common::read_file(exit_file);
  return text ? std::string(common::trim(*text)) : "?";
}

std::string kept_error_output(const fs::path& exit_file) {
  auto output = common::read_file(error_output_path(exit_file));
  if (!output) return "";
  const std::string_view bytes = *output;
  return error_output_tail(
      bytes.size() > kErrorTailBytes ? bytes.substr(bytes.size() - kErrorTailBytes) : bytes);
}

std::string agent_exit_reason(const fs::path& exit_file) {
  std::string reason = "Agent 退出码 " + exit_code_text(exit_file) + "，且未回写完成";
  if (const std::string tail = kept_error_output(exit_file); !tail.empty()) reason += "：" + tail;
  return reason;
}

}  // namespace palimar::work

#include "agents/desktop_entry.h"

#include "platform/bounded_read.h"

#include "common/text.h"

namespace palimar::agents {

namespace fs = std::filesystem;

namespace {

std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      switch (n) {
        case 's':
          out.push_back(' ');
          ++i;
          continue;
        case 'n':
          out.push_back('\n');
          ++i;
          continue;
        case 't':
          out.push_back('\t');
          ++i;
          continue;
        case 'r':
          out.push_back('\r');
          ++i;
          continue;
        case '\\':
          out.push_back('\\');
          ++i;
          continue;
        default:
          break;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

// Splits off the next word of an Exec= line; `pos` moves past it. Double quotes group
// blanks into the word and are removed; inside them a backslash escapes the next character.
std::optional<std::string> next_word(std::string_view s, size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos >= s.size()) return std::nullopt;
  std::string word;
  bool quoted = false;
  while (pos < s.size()) {
    char c = s[pos];
    if (!quoted && (c == ' ' || c == '\t')) break;
    ++pos;
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && pos < s.size()) {
      word.push_back(s[pos++]);
    } else {
      word.push_back(c);
    }
  }
  return word;
}

bool is_assignment(std::string_view w) {
  size_t eq = w.find('=');
  return eq != std::string_view::npos && eq > 0 && w.front() != '-';
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_main = false, seen_main = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = common::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main = line == "[Desktop Entry]";
      seen_main = seen_main || in_main;
      continue;
    }
    if (!in_main) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = common::trim(line.substr(0, eq));
    std::string value = unescape_value(common::trim(line.substr(eq + 1)));
    if (key == "Name")
      entry.name = value;
    else if (key == "Exec")
      entry.exec = value;
    else if (key == "TryExec")
      entry.try_exec = value;
    else if (key == "Path")
      entry.path = value;
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  if (!seen_main) return std::nullopt;
  return entry;
}

std::string exec_program_word(std::string_view exec) {
  size_t pos = 0;
  auto word = next_word(exec, pos);
  if (word && *word == "env") {
    word = next_word(exec, pos);
    while (word && is_assignment(*word)) word = next_word(exec, pos);
  }
  return word ? *word : std::string();
}

std::optional<std::string> resolve_entry_program(const DesktopEntry& entry,
                                                 const PathIndex& index) {
  for (const std::string& candidate : {entry.try_exec, exec_program_word(entry.exec)}) {
    if (candidate.empty()) continue;
    std::string base = fs::path(candidate).filename().string();
    if (base == "flatpak") return std::nullopt;
    if (candidate.find('/') != std::string::npos) {
      std::error_code ec;
      if (candidate.front() == '/' && fs::exists(candidate, ec))
        return common::lossy_utf8(candidate);
      continue;
    }
    auto hit = index.find(common::to_lower(candidate));
    if (hit != index.end()) return hit->second;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  auto data = platform::read_file_prefix(file, kMaxDesktopEntryBytes);
  if (!data) return std::nullopt;
  return parse_desktop_entry(common::lossy_utf8(*data));
}

}  // namespace palimar::agents

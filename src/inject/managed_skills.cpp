#include "inject/managed_skills.h"

#include <set>

#include "common/own_writes.h"
#include "common/text.h"
#include "inject/files.h"
#include "inject/host.h"
#include "inject/injection_records.h"
#include "inject/text_builders.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

constexpr std::string_view kMarker = ".palimar-managed";
constexpr std::string_view kUsersSkillFolder =
    "同名技能文件夹不是 Palimar 管理的（没有 .palimar-managed 标记），已跳过（原文件夹未改动）";

bool is_indented_or_blank(std::string_view line) {
  return common::is_blank(line) || line.starts_with(' ') || line.starts_with('\t');
}

std::string line_key(std::string_view line) {
  const size_t colon = line.find(':');
  return std::string(common::trim(colon == std::string_view::npos ? line : line.substr(0, colon)));
}

std::string strip_chars(std::string_view v, char c) {
  size_t b = 0, e = v.size();
  while (b < e && v[b] == c) ++b;
  while (e > b && v[e - 1] == c) --e;
  return std::string(v.substr(b, e - b));
}

}  // namespace

std::optional<std::string> front_matter_description(std::string_view block) {
  const auto lines = split_lines(block);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = common::trim(lines[i]);
    if (!line.starts_with("description")) continue;
    std::string_view rest = common::trim_start(line.substr(11));
    if (!rest.starts_with(':')) continue;
    const std::string value(common::trim(rest.substr(1)));
    std::string result;
    if (value.empty() || value == ">" || value == "|" || value == ">-" || value == ">+" ||
        value == "|-" || value == "|+") {
      const bool literal = value.starts_with('|');
      std::string joined;
      bool first = true;
      for (size_t j = i + 1; j < lines.size() && is_indented_or_blank(lines[j]); ++j) {
        if (!first) joined += literal ? "\n" : " ";
        joined += common::trim(lines[j]);
        first = false;
      }
      result = std::string(common::trim(joined));
    } else {
      result = std::string(common::trim(strip_chars(strip_chars(value, '"'), '\'')));
    }
    if (!result.empty()) return result;
  }
  return std::nullopt;
}

std::string managed_skill_text(const SkillView& skill) {
  const std::string normalised =
      common::replace_all(read_text_opt(skill.path).value_or(""), "\r\n", "\n");
  std::vector<std::string> blocks;
  std::string_view rest = common::trim_start(normalised);
  while (rest.size() >= 3 && rest.starts_with("---")) {
    const size_t close = rest.find("\n---", 3);
    if (close == std::string_view::npos) break;
    blocks.emplace_back(common::trim(rest.substr(3, close - 3)));
    rest = rest.substr(close + 4);
    while (rest.starts_with('\n')) rest.remove_prefix(1);
  }
  std::string body(rest);
  if (common::is_blank(body)) {
    std::string_view t = normalised;
    while (t.starts_with("---")) t.remove_prefix(3);
    body = std::string(common::trim(t));
  }
  std::optional<std::string> desc;
  if (!blocks.empty()) {
    desc = front_matter_description(blocks.back());
    if (!desc) desc = front_matter_description(blocks.front());
  }
  if (!desc)
    desc = common::is_blank(skill.description) ? std::string("Palimar managed skill")
                                               : skill.description;
  std::string d;
  for (char c : *desc) {
    if (c == '\r' || c == '\n')
      d += ' ';
    else if (c == '"')
      d += '\'';
    else if (c == '\\')
      d += "\\\\";
    else
      d += c;
  }
  d = std::string(common::trim(d));

  std::string out = "---\nname: " + store::sanitize_file_name(common::trim(skill.id)) +
                    "\ndescription: \"" + d + "\"\n";
  if (!blocks.empty()) {
    bool in_description = false;
    for (std::string_view line : split_lines(blocks.back())) {
      if (in_description) {
        if (is_indented_or_blank(line)) continue;
        in_description = false;
      }
      if (common::is_blank(line)) continue;
      const std::string key = line_key(line);
      if (key == "description") {
        in_description = true;
        continue;
      }
      if (key.empty() || key == "name" || key == "agents" || key == "triggers") continue;
      out += std::string(line) + "\n";
    }
  }
  out += "---\n\n";
  std::string_view b = body;
  while (b.starts_with('\n')) b.remove_prefix(1);
  out += b;
  return redact_secrets(out);
}

size_t sync_managed_skill_folders(const InjectHost& host,
                                  const std::vector<std::string>& agent_ids) {
  size_t count = 0;
  std::set<std::string> seen;
  std::optional<std::vector<SkillView>> library;
  for (const auto& id : agent_ids) {
    if (!seen.insert(id).second) continue;
    auto profile = find_user_agent_profile(host, id);
    if (!profile) continue;
    std::vector<fs::path> folders;
    for (const auto& entry : profile->skills_dirs) {
      auto p = store::expand_home(entry);
      if (p && is_dir_no_throw(p->parent_path())) folders.push_back(*p);
    }
    if (folders.empty()) continue;
    if (!library) library = load_skill_library();
    const auto skills = assigned_skills(id, *library);
    for (const auto& folder : folders) {
      if (!exists_no_throw(folder) && !exists_no_throw(folder.parent_path())) continue;
      std::set<std::string> keep;
      for (const auto& s : skills) keep.insert("palimar-" + store::sanitize_file_name(s.id));
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) continue;
      for (const auto& s : skills) {
        const fs::path dir = folder / ("palimar-" + store::sanitize_file_name(s.id));
        const fs::path marker = dir / std::string(kMarker);
        std::error_code sec;
        if (fs::exists(fs::symlink_status(dir, sec)) && !is_file_no_throw(marker)) {
          // A folder of the user's that happens to bear our name: writing our marker into
          // it would make it ours, and a later unassignment would delete it.
          note_left_alone(id, agent_display_name(host, id), path_text(dir), kUsersSkillFolder);
          continue;
        }
        fs::create_directories(dir, ec);
        if (ec) continue;
        // The marker goes in first: a folder we made must never look like the user's.
        (void)write_text(marker, id);
        const std::string text = managed_skill_text(s);
        const auto current = read_text_opt(dir / "SKILL.md");
        if (!current || *current != text) {
          if (write_text(dir / "SKILL.md", text).ok()) ++count;
        }
      }
      fs::directory_iterator it(folder, ec);
      if (ec) continue;
      std::vector<fs::path> remove;
      for (const auto& entry : it) {
        std::error_code sec;
        if (!fs::is_directory(entry.path(), sec)) continue;
        const std::string name = file_name_text(entry.path());
        if (!name.starts_with("palimar-") || keep.count(name)) continue;
        const fs::path marker = entry.path() / std::string(kMarker);
        if (!is_file_no_throw(marker)) continue;
        // Another agent sharing this folder owns its own managed copies.
        if (read_text_opt(marker).value_or("") != id) continue;
        remove.push_back(entry.path());
      }
      for (const auto& r : remove) {
        const common::OwnWrite ours(r);
        fs::remove_all(r, ec);
      }
    }
  }
  return count;
}

}  // namespace palimar::inject

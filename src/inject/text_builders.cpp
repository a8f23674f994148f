/*
 * Builds pieces of text about an agent's memory and skills from files on disk and the skill
 * library. Line-based readers share split_lines and trim each line before looking for Markdown
 * headings or list items. Functions with nothing to show return an empty string or nullopt, so a
 * caller can leave the section out. Lengths are counted in code points, not bytes, which matters
 * for the Chinese text handled here. Redaction is a separate call that the builders do not make
 * themselves.
 */
#include "inject/text_builders.h"

#include <algorithm>

#include "common/redact.h"
#include "common/text.h"
#include "inject/files.h"

namespace palimar::inject {

namespace {

// Removes every repeat of the marker at the front: "[pin][pin]x" becomes "x". The marker must not
// be empty, or the loop would never end.
std::string_view strip_run(std::string_view s, std::string_view marker) {
  while (s.starts_with(marker)) s.remove_prefix(marker.size());
  return s;
}

}  // namespace

// The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a", "b" and
// an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<PoolDocuments> collect_agent_personas(std::string_view agent_id) {
  return gather_pool_documents(load_persona_pools(), agent_id);
}

std::string render_memory_section(const PoolDocuments& docs) {
  // Shared files come first, so their pinned lines take the three places before the agent's own
  // files are looked at.
  std::vector<std::string> files = docs.shared_memory;
  files.insert(files.end(), docs.own_memory.begin(), docs.own_memory.end());
  if (files.empty()) return "";
  std::vector<std::string> pinned;
  for (const auto& file : files) {
    if (pinned.size() >= 3) break;
    auto text = read_text_opt(file);
    if (!text) continue;
    // Places still free: with one line pinned already, this file may offer at most two.
    const size_t quota = 3 - pinned.size();
    std::vector<std::string> lines;
    bool section = false;
    for (std::string_view raw : split_lines(*text)) {
      const std::string_view line = common::trim(raw);
      // Only second-level headings open or close a pinned section. A "### " line does not match,
      // so a subsection inside a pinned section stays pinned.
      if (line.starts_with("## ")) {
        size_t i = 0;
        while (i < line.size() && line[i] == '#') ++i;
        const std::string heading = common::to_lower(common::trim(line.substr(i)));
        section = heading.starts_with("置顶") || heading.starts_with("pinned");
        continue;
      }
      if (!line.starts_with("- ") && !line.starts_with("* ")) continue;
      std::string_view item = common::trim(line.substr(2));
      if (item.empty()) continue;
      // An item counts as pinned by its own marker or by the section it stands in; either is
      // enough.
      const bool marked =
          item.starts_with("[pin]") || item.starts_with("【置顶】") || item.starts_with("(pin)");
      if (!marked && !section) continue;
      item = strip_run(item, "[pin]");
      item = strip_run(item, "【置顶】");
      item = strip_run(item, "(pin)");
      item = common::trim(item);
      // Measured after the markers are gone: "[pin] abc" is dropped, "[pin] abcd" is kept.
      if (item.empty() || common::count_code_points(item) < 4) continue;
      std::string kept = common::truncate_code_points(item, 160);
      // The ellipsis comes on top of the 160 characters, so a cut line is 161 long.
      if (common::count_code_points(item) > 160) kept += "…";
      lines.push_back(std::move(kept));
      if (lines.size() >= quota) break;
    }
    for (auto& l : lines)
      if (std::find(pinned.begin(), pinned.end(), l) == pinned.end())
        pinned.push_back(std::move(l));
  }
  std::string out;
  if (!pinned.empty()) {
    out += "**置顶记忆**\n";
    for (const auto& l : pinned) out += "- " + l + "\n";
  }
  out += "**长期记忆按需读取**（不要全盘搜索）\n";
  // Lists every file, including those that could not be read above or had no pinned line.
  for (const auto& f : files) out += "- `" + f + "`\n";
  return out;
}

// List items win: if the file has any, only they are returned, one per line. Otherwise the whole
// trimmed text is used, unless it is blank or holds one of two fixed phrases.
std::optional<std::string> memory_file_body(const std::filesystem::path& path) {
  auto text = read_text_opt(path);
  if (!text) return std::nullopt;
  std::string items;
  for (std::string_view raw : split_lines(*text)) {
    const std::string_view line = common::trim(raw);
    if ((line.starts_with("- ") || line.starts_with("* ")) && !common::is_blank(line.substr(2))) {
      if (!items.empty()) items += "\n";
      items += line;
    }
  }
  if (!items.empty()) return items;
  // Reached only without list items, so a file with such a phrase and one item still returns that
  // item.
  if (text->find("本文件只记录") != std::string::npos ||
      text->find("共享人设优先级更高") != std::string::npos)
    return std::nullopt;
  const std::string_view t = common::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<SkillView> assigned_skills(std::string_view agent_id,
                                       const std::vector<SkillView>& library) {
  std::vector<SkillView> out;
  // The id must match exactly, including case; a skill with no agents is assigned to nobody.
  for (const auto& s : library)
    if (std::find(s.agents.begin(), s.agents.end(), agent_id) != s.agents.end()) out.push_back(s);
  return out;
}

std::string render_assigned_skills(std::string_view agent_id,
                                   const std::vector<SkillView>& library) {
  const auto skills = assigned_skills(agent_id, library);
  if (skills.empty()) return "";
  std::string out =
      "**已分配技能（优先使用原生技能入口；如果技能列表里没有，任务命中触发词时直接打开下面的 "
      "SKILL.md，按其流程执行，不要全量加载）**\n\n";
  for (const auto& s : skills) {
    out += "- **" + s.name + "**：" +
           (s.description.empty() ? std::string("无描述") : s.description) + "（触发：" +
           (s.triggers.empty() ? std::string("按任务需要") : s.triggers) + "）\n";
    out += "  - `" + s.path + "`\n";
    for (const auto& f : s.files) out += "  - 附件 `" + f.name + "`：`" + f.path + "`\n";
  }
  return out;
}

std::string render_assigned_skills(std::string_view agent_id) {
  return render_assigned_skills(agent_id, load_skill_library());
}

// The budget covers the kept text only; the note is added beyond it. With budget 5, "abcdefgh"
// becomes "abcde" plus the note, while a text of exactly 5 stays whole.
std::string truncate_skill_text(std::string_view text, size_t budget) {
  const std::string_view t = common::trim(text);
  if (common::count_code_points(t) <= budget) return std::string(t);
  return common::truncate_code_points(t, budget) + "\n…（技能内容过长已截断，完整内容见文件）";
}

// An unreadable file and a blank one both give nullopt, so a returned text is never empty.
std::optional<std::string> read_text_truncated(const std::filesystem::path& path) {
  auto text = read_text_opt(path);
  if (!text) return std::nullopt;
  const std::string_view t = common::trim(*text);
  if (t.empty()) return std::nullopt;
  if (common::count_code_points(t) <= 1200) return std::string(t);
  return common::truncate_code_points(t, 1200) +
         "\n\n…（内容过长已截断，请直接打开文件读取剩余部分）";
}

std::string redact_secrets(std::string_view text) {
  return common::redact_secrets(text, "[REDACTED]");
}

}  // namespace palimar::inject

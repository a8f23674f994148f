/*
 * Keeps one generated rule file per agent in the rule folders that the agent's profile names,
 * inside the projects where the agent is in use. write_persona_rules builds the text once, then
 * goes through the projects and writes, refreshes or removes the file in each folder. Project
 * membership and the injection records decide whether a project should have it. The start marker
 * inside a file is what permits overwriting or deleting it; a file without the marker is left
 * alone.
 */
#include "inject/persona_rules.h"

#include <algorithm>
#include <set>

#include "common/own_writes.h"
#include "common/text.h"
#include "inject/files.h"
#include "inject/global_persona.h"
#include "inject/injection_records.h"
#include "inject/text_builders.h"
#include "inject/user_files.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

constexpr std::string_view kUsersRuleFile =
    "同名规则文件不是 Palimar 写入的（没有人设规则标记），已跳过（原文件未改动）";

// A file that cannot be read as text counts as not ours, so it is neither replaced nor deleted.
bool is_persona_rule_file(const TextRead& read) {
  return read.ok() && find_line_marker(read.text, kPersonaRuleStart) != std::string_view::npos;
}

std::string rule_extension(const InjectHost& host, std::string_view agent_id) {
  auto profile = find_user_agent_profile(host, agent_id);
  return profile && profile->rule_format == "mdc" ? "mdc" : "md";
}

}  // namespace

// The added backslash keeps sibling folders apart: for the key "c:\work\app", the file
// "C:/Work/App/x.md" matches but "C:/Work/App2/x.md" does not.
bool record_file_inside_project(std::string_view file, std::string_view project_path) {
  const std::string f = common::to_lower(common::replace_all(file, "/", "\\"));
  const std::string key = store::normalize_path_key(project_path);
  return f.starts_with(key + "\\");
}

std::vector<std::string> profile_project_rules(const InjectHost& host, std::string_view agent_id) {
  auto profile = find_user_agent_profile(host, agent_id);
  return profile ? profile->project_rules : std::vector<std::string>{};
}

// An empty result means the agent has neither persona nor skills, and write_persona_rules then
// removes its existing rule files.
std::string persona_rule_content(const InjectHost& host, std::string_view agent_id) {
  std::string name = agent_display_name(host, agent_id);
  if (name.empty()) name = std::string(agent_id);
  const std::string persona = build_persona_text(collect_agent_personas(agent_id), false, 400);
  const std::string skills = render_assigned_skills(agent_id);
  if (common::is_blank(persona) && common::is_blank(skills)) return "";
  std::string b = std::string(kPersonaRuleStart) + "\n";
  b += "# Palimar 常驻人设 · " + name + "\n\n";
  b += "> 由 Palimar 在拖拽分配时自动写入；与是否执行 Palimar "
       "任务无关。修改分配后会自动重写，不要提交到项目仓库。\n\n";
  b += persona_and_skills_text(agent_id, persona, skills);
  b += std::string(kPersonaRuleEnd) + "\n";
  b = redact_secrets(b);
  if (rule_extension(host, agent_id) == "mdc") {
    // The front matter has to open the file, so the start marker is not on the first line in this
    // format. That is why is_persona_rule_file searches the text for it.
    return "---\ndescription: \"Palimar 常驻人设\"\nalwaysApply: true\n---\n\n" + b;
  }
  return b;
}

// Returns how many files were changed, counting both writes and removals.
size_t write_persona_rules(const InjectHost& host, std::string_view agent_id) {
  const auto folders = profile_project_rules(host, agent_id);
  if (folders.empty()) return 0;
  const std::string content = persona_rule_content(host, agent_id);
  const std::string file_name = "palimar-persona-" + store::sanitize_file_name(agent_id) + "." +
                                rule_extension(host, agent_id);
  const auto records = load_injection_records();
  size_t count = 0;
  for (const auto& project : load_projects(host)) {
    if (is_container_project(host, project)) continue;
    bool wanted =
        std::find(project.agents.begin(), project.agents.end(), agent_id) != project.agents.end();
    if (!wanted) {
      // For an agent that is not a member, the last matching record decides. Skipped entries are
      // passed over: "removed" followed by "skipped" still means the file is not wanted. With no
      // matching record it is not wanted either.
      for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->agent_id != agent_id || !record_file_inside_project(it->file, project.path))
          continue;
        if (it->action == "skipped") continue;
        wanted = it->action != "removed";
        break;
      }
    }
    for (const auto& folder : folders) {
      const UserFile file = resolve_project_file(project.path, folder + "/" + file_name);
      if (!file.refusal.empty()) continue;  // never through a link out of the project
      const fs::path dir = file.path.parent_path();
      const fs::path& path = file.path;
      TextRead read = read_text(file.target);
      if (!wanted || content.empty()) {
        if (is_persona_rule_file(read)) {
          std::error_code ec;
          const common::OwnWrite ours(path);
          if (fs::remove(path, ec) && !ec) ++count;
        }
        continue;
      }
      // Text that already matches is not written again, so it keeps its modification time and is
      // not counted.
      if (read.ok() && read.text == content) continue;
      if (read.state != TextState::kMissing && !is_persona_rule_file(read)) {
        // Not one we wrote (or not one we can tell): the user's file stays as it is.
        note_left_alone(agent_id, agent_display_name(host, agent_id), path_text(path),
                        kUsersRuleFile);
        continue;
      }
      std::error_code ec;
      fs::create_directories(dir, ec);
      // A failure here gives up on this folder only; the other folders and projects are still
      // handled.
      if (ec) continue;
      if (write_user_file(file, content).ok()) ++count;
    }
  }
  return count;
}

void remove_persona_rule_file(std::string_view project_dir, std::string_view relative_file) {
  const UserFile file = resolve_project_file(project_dir, relative_file);
  if (!file.refusal.empty() || !is_persona_rule_file(read_text(file.target))) return;
  std::error_code ec;
  const common::OwnWrite ours(file.path);
  fs::remove(file.path, ec);
}

void remove_project_persona_rules(const InjectHost& host, const InjectProject& project) {
  std::vector<std::string> ids = project.agents;
  for (const auto& r : load_injection_records())
    if (record_file_inside_project(r.file, project.path)) ids.push_back(r.agent_id);
  // Members alone are not enough, since an agent that has left the project may still have a file
  // there. Recorded agents and known profiles are therefore added.
  for (const auto& p : list_agent_profiles(host)) ids.push_back(p.id);
  // unique drops only neighbouring duplicates, so the ids must be sorted first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) {
    // Must match the name built in write_persona_rules. Both extensions are tried because the
    // profile's format may have changed since the file was written.
    const std::string base = "palimar-persona-" + store::sanitize_file_name(id);
    for (const auto& folder : profile_project_rules(host, id)) {
      remove_persona_rule_file(project.path, folder + "/" + base + ".md");
      remove_persona_rule_file(project.path, folder + "/" + base + ".mdc");
    }
  }
}

}  // namespace palimar::inject

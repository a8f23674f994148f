#pragma once
// Persona rule files "palimar-persona-<agent>.md" (or ".mdc") in the rule folders of the
// projects where an agent works, for agents that read rule folders inside a project.

#include <string>
#include <string_view>
#include <vector>

#include "inject/host.h"

namespace palimar::inject {

inline constexpr std::string_view kPersonaRuleStart = "<!-- palimar:persona-rule v1 -->";
inline constexpr std::string_view kPersonaRuleEnd = "<!-- /palimar:persona-rule -->";

// Rule files written or deleted.
size_t write_persona_rules(const InjectHost& host, std::string_view agent_id);
std::vector<std::string> profile_project_rules(const InjectHost& host, std::string_view agent_id);
// Deletes one rule file of a project, only when it carries our marker: a file of the
// user's with the same name stays.
void remove_persona_rule_file(std::string_view project_dir, std::string_view relative_file);
void remove_project_persona_rules(const InjectHost& host, const InjectProject& project);
// The file's content for the agent; empty when it should have no rule file.
std::string persona_rule_content(const InjectHost& host, std::string_view agent_id);
// The record's file lies inside the project (case and separator insensitive).
bool record_file_inside_project(std::string_view file, std::string_view project_path);

}  // namespace palimar::inject

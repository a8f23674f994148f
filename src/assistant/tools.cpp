#include "assistant/tools.h"

#include "assistant/file_guards.h"
#include "assistant/tool_table.h"
#include "common/redact.h"
#include "common/text.h"
#include "store/permissions.h"

namespace palimar::assistant {
namespace {

std::string not_ready(std::string_view name) { return "该功能尚未就绪：" + std::string(name); }

const ToolHandlers& handlers() {
  static const ToolHandlers table = [] {
    ToolHandlers t;
    add_record_tools(t);
    add_persona_skill_tools(t);
    add_machine_tools(t);
    return t;
  }();
  return table;
}

store::Capability capability_of(ToolClass k) {
  switch (k) {
    case ToolClass::kRead:
      return store::Capability::kRead;
    case ToolClass::kExecute:
      return store::Capability::kExecute;
    case ToolClass::kManage:
      break;
  }
  return store::Capability::kManage;
}

}  // namespace

const std::vector<ToolEntry>& tool_catalogue() {
  using K = ToolClass;
  static const std::vector<ToolEntry> tools = {
      {"list_projects", K::kRead},
      {"list_todos", K::kRead},
      {"list_agents", K::kRead},
      {"list_personas", K::kRead},
      {"list_sessions", K::kRead},
      {"list_skills", K::kRead},
      {"list_entries", K::kRead},
      {"read_skill", K::kRead},
      {"create_persona_pool", K::kManage},
      {"rename_persona_pool", K::kManage},
      {"delete_persona_pool", K::kManage},
      {"read_persona_file", K::kRead},
      {"save_persona_file", K::kManage},
      {"delete_persona_file", K::kManage},
      {"create_skill", K::kManage},
      {"update_skill", K::kManage},
      {"delete_skill", K::kManage},
      {"assign_skill", K::kManage},
      {"search_skills", K::kRead},
      {"search_files", K::kRead},
      {"search_project_files", K::kManage},
      {"list_commits", K::kRead},
      {"read_file", K::kRead},
      {"run_shell", K::kExecute},
      {"write_file", K::kExecute},
      {"fetch_url", K::kManage},
      {"install_skill_from_url", K::kExecute},
      {"get_task_persona", K::kRead},
      {"preview_todo_agent", K::kRead},
      {"set_project_agent", K::kManage},
      {"create_todo", K::kManage},
      {"set_todo_status", K::kManage},
      {"delete_todo", K::kManage},
      {"save_task_persona", K::kManage},
      {"attach_skill_to_todo", K::kManage},
      {"assign_persona", K::kManage},
      {"update_project_brief", K::kManage},
      {"create_project", K::kManage},
      {"rename_project", K::kManage},
      {"usage_report", K::kManage},
      {"cleanup_backups", K::kManage},
      {"dispatch_todo", K::kExecute},
      {"run_todo", K::kExecute},
  };
  return tools;
}

const ToolEntry* find_tool(std::string_view name) {
  for (const auto& t : tool_catalogue()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::string mask_for_model(std::string_view text) {
  return common::redact_secrets(redact_secret_lines(text), "[已脱敏]");
}

std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string t(common::trim(it->get<std::string>()));
  if (t.empty()) return std::nullopt;
  return t;
}

std::vector<std::string> string_list_arg(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (!v.is_string()) continue;
    std::string t(common::trim(v.get<std::string>()));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<uint64_t> count_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) {
    if (it != args.end() && it->is_number_integer() && !it->is_number_float() &&
        it->get<int64_t>() >= 0)
      return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
  }
  return it->get<uint64_t>();
}

bool flag_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return true;
  auto it = args.find(key);
  return !(it != args.end() && it->is_boolean() && !it->get<bool>());
}

Result<store::Project> project_arg(const Json& args) {
  auto text = string_arg(args, "project_id");
  if (!text) text = string_arg(args, "project");
  if (!text) return make_error("缺少 project/project_id；请先调用 list_projects");
  for (const auto& p : store::load_projects()) {
    if (p.id == *text || p.name == *text || (!p.alias.empty() && p.alias == *text)) return p;
  }
  return make_error("找不到项目「" + *text + "」；请先调用 list_projects 获取准确 id");
}

std::optional<AssistantMode> parse_assistant_mode(std::string_view text) {
  if (text == "read") return AssistantMode::kRead;
  if (text == "manage") return AssistantMode::kManage;
  if (text == "execute") return AssistantMode::kExecute;
  return std::nullopt;
}

std::string_view assistant_mode_text(AssistantMode mode) {
  switch (mode) {
    case AssistantMode::kRead:
      return "read";
    case AssistantMode::kManage:
      return "manage";
    case AssistantMode::kExecute:
      return "execute";
  }
  return "manage";
}

namespace {

// An unknown name is refused in the read mode and allowed through (to be reported
// unknown) in the others.
bool mode_allows(AssistantMode mode, const ToolEntry* entry) {
  switch (mode) {
    case AssistantMode::kRead:
      return entry && entry->klass == ToolClass::kRead;
    case AssistantMode::kManage:
      return !entry || entry->klass != ToolClass::kExecute;
    case AssistantMode::kExecute:
      return true;
  }
  return false;
}

Result<std::string> refused_in_mode(std::string_view mode_text, std::string_view tool) {
  return make_error("当前权限为「" + std::string(mode_text) + "」，不能执行 " + std::string(tool) +
                    "。请用户在 AI 助手页切换到更高权限。");
}

}  // namespace

Result<std::string> run_assistant_tool(const ToolLinks& links, std::string_view mode,
                                       std::string_view tool, const Json& args) {
  const std::optional<AssistantMode> parsed = parse_assistant_mode(mode);
  if (!parsed) return refused_in_mode(mode, tool);
  return run_assistant_tool(links, *parsed, tool, args);
}

Result<std::string> run_assistant_tool(const ToolLinks& links, AssistantMode mode,
                                       std::string_view tool, const Json& args) {
  const ToolEntry* entry = find_tool(tool);
  if (!mode_allows(mode, entry)) return refused_in_mode(assistant_mode_text(mode), tool);
  if (!entry) return make_error("未知工具「" + std::string(tool) + "」；可用工具见系统提示");
  // The switches of the settings page bound the model as they bound the user.
  PALIMAR_TRY(store::require_permission(capability_of(entry->klass)));
  auto it = handlers().find(entry->name);
  if (it == handlers().end()) return make_error(not_ready(entry->name));
  try {
    return it->second(links, args);
  } catch (const std::exception& e) {
    return make_error(std::string("工具执行失败：") + e.what());
  }
}

}  // namespace palimar::assistant

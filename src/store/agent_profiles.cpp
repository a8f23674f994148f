#include "store/agent_profiles.h"

#include <algorithm>

#include "common/file_io.h"
#include "common/json.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::store {

AgentProfile make_agent_profile(std::string id, std::string name,
                                std::vector<std::string> detect_paths,
                                std::vector<std::string> global_instructions,
                                std::vector<std::string> project_rules,
                                std::vector<std::string> skills_dirs, std::string rule_format,
                                std::string notes) {
  return AgentProfile{std::move(id),
                      std::move(name),
                      std::move(detect_paths),
                      std::move(global_instructions),
                      std::move(project_rules),
                      std::move(skills_dirs),
                      std::move(rule_format),
                      std::move(notes)};
}

const std::vector<AgentProfile>& builtin_agent_profiles() {
  static const std::vector<AgentProfile> profiles = {
      make_agent_profile("claude-code", "Claude Code", {"~/.claude"}, {"~/.claude/CLAUDE.md"}, {},
                         {"~/.claude/skills"}, "md", "全局 instructions + 原生 skills"),
      make_agent_profile("codex", "Codex", {"~/.codex"}, {"~/.codex/AGENTS.md"}, {},
                         {"~/.codex/skills"}, "md", "全局 instructions + 原生 skills"),
      make_agent_profile("gemini-cli", "Gemini CLI", {"~/.gemini"}, {"~/.gemini/GEMINI.md"}, {}, {},
                         "md", "全局 instructions；未确认原生 skills 目录"),
      make_agent_profile("opencode", "OpenCode", {"~/.config/opencode"},
                         {"~/.config/opencode/AGENTS.md"}, {}, {"~/.config/opencode/skills"}, "md",
                         "全局 instructions + 原生 skills"),
      make_agent_profile("qwen", "Qwen Code", {"~/.qwen"}, {"~/.qwen/QWEN.md"}, {}, {}, "md",
                         "全局 instructions；未确认原生 skills 目录"),
      make_agent_profile("copilot-cli", "GitHub Copilot CLI", {"~/.copilot"},
                         {"~/.copilot/copilot-instructions.md"}, {}, {"~/.copilot/skills"}, "md",
                         "用户级 copilot-instructions.md + 原生 skills；项目契约走 "
                         ".github/copilot-instructions.md"),
      make_agent_profile(
          "minimax-code", "MiniMax Code", {"~/.minimax", "~/.minimax-code"},
          {"~/.minimax/AGENTS.md"}, {}, {"~/.minimax/skills"}, "md",
          "全局自定义指令（AGENTS.md）+ 用户级原生 skills；memory/user.md 留给用户偏好"),
      make_agent_profile("doubao", "豆包",
                         {"%LOCALAPPDATA%/Doubao", "%APPDATA%/Doubao", "~/Doubao", "~/.doubao"}, {},
                         {}, {}, "md", "桌面助手无公开文件注入面；人设随 Palimar 任务提示下发"),
      make_agent_profile(
          "workbuddy", "WorkBuddy", {"~/.workbuddy", "~/.workbuddy-ai"}, {"~/.workbuddy/SOUL.md"},
          {}, {"~/.workbuddy/skills", "~/.workbuddy-ai/skills"}, "md",
          "SOUL.md 才是人设（Who You Are）；MEMORY.md 是工作记忆，USER.md 是用户资料"),
      make_agent_profile("codebuddy", "CodeBuddy", {"~/.codebuddy"}, {}, {},
                         {"~/.codebuddy/skills"}, "md", "原生 skills；人设走项目 CODEBUDDY.md"),
      make_agent_profile("trae", "Trae", {"~/.trae"}, {}, {".trae/rules"}, {"~/.trae/skills"}, "md",
                         "个人规则存在云端（本地无文件注入面）；人设走项目 .trae/rules + 任务提示 "
                         "+ 用户级原生 skills"),
      make_agent_profile(
          "trae-cn", "Trae CN", {"~/.trae-cn"}, {}, {".trae/rules"}, {"~/.trae-cn/skills"}, "md",
          "个人规则存在云端；memory/user_profile.md 是「用户记忆」不是指令；走项目规则 + 任务提示 "
          "+ 原生 skills（会进 <available_skills>）"),
      make_agent_profile("qoder", "Qoder", {"~/.qoder"}, {"~/.qoder/rules/palimar-persona.md"},
                         {".qoder/rules"}, {}, "md",
                         "用户级 rules + 项目规则；memory/MEMORY.md 是记忆不是指令"),
      make_agent_profile(
          "qoder-cn", "Qoder CN", {"~/.qoder-cn", "~/.qoder"},
          {"~/.qoder-cn/rules/palimar-persona.md"}, {".qoder/rules"}, {}, "md",
          "用户级 rules + 项目规则；不写 memory/MEMORY.md 或 AGENTS.md，避免重复与混淆"),
      make_agent_profile("tongyi-lingma", "通义灵码", {"~/.lingma"}, {}, {".lingma/rules"}, {},
                         "md", "项目规则；未确认原生 skills 目录"),
      make_agent_profile("cursor", "Cursor", {"~/.cursor"}, {}, {".cursor/rules"}, {}, "mdc",
                         "项目 .mdc 规则；原生 skills 未确认"),
  };
  return profiles;
}

namespace {

Result<std::vector<std::string>> optional_list(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::vector<std::string>{};
  return common::read_string_list(*it);
}

Result<std::string> optional_text(const Json& obj, const char* key, std::string fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return common::read_string(*it);
}

Result<std::string> required_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return make_error(std::string("missing field `") + key + "`");
  return common::read_string(*it);
}

Result<AgentProfile> profile_from_object(const Json& obj) {
  if (!obj.is_object())
    return make_error(
        common::invalid_type(common::describe_json_value(obj), "struct AgentProfile"));
  AgentProfile p;
  Result<std::string> id = required_text(obj, "id");
  PALIMAR_TRY(id);
  Result<std::string> name = required_text(obj, "name");
  PALIMAR_TRY(name);
  p.id = std::move(*id);
  p.name = std::move(*name);
  struct ListField {
    const char* key;
    std::vector<std::string>* out;
  };
  for (const ListField& f :
       {ListField{"detect_paths", &p.detect_paths},
        ListField{"global_instructions", &p.global_instructions},
        ListField{"project_rules", &p.project_rules}, ListField{"skills_dirs", &p.skills_dirs}}) {
    Result<std::vector<std::string>> v = optional_list(obj, f.key);
    PALIMAR_TRY(v);
    *f.out = std::move(*v);
  }
  Result<std::string> format = optional_text(obj, "rule_format", "md");
  PALIMAR_TRY(format);
  Result<std::string> notes = optional_text(obj, "notes", "");
  PALIMAR_TRY(notes);
  p.rule_format = std::move(*format);
  p.notes = std::move(*notes);
  return p;
}

// Injection builds file names from the id (rule files, persona files).
bool id_safe_as_file_name(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

}  // namespace

Result<std::vector<AgentProfile>> agent_profiles_from_json(std::string_view text) {
  Result<Json> parsed = common::parse_json(text);
  PALIMAR_TRY(parsed);
  if (!parsed->is_array())
    return make_error(common::invalid_type(common::describe_json_value(*parsed), "a sequence"));
  std::vector<AgentProfile> out;
  for (const Json& item : *parsed) {
    Result<AgentProfile> p = profile_from_object(item);
    PALIMAR_TRY(p);
    if (!id_safe_as_file_name(p->id)) continue;
    std::erase_if(p->project_rules, [](const std::string& r) { return common::is_blank(r); });
    out.push_back(std::move(*p));
  }
  return out;
}

std::vector<AgentProfile> load_agent_profiles() {
  Result<std::string> text = common::read_file(agent_profiles_path());
  if (!text) return {};
  Result<std::vector<AgentProfile>> profiles = agent_profiles_from_json(*text);
  if (!profiles) return {};
  return std::move(*profiles);
}

std::vector<AgentProfile> list_agent_profiles() {
  std::vector<AgentProfile> out = builtin_agent_profiles();
  for (AgentProfile& p : load_agent_profiles()) {
    if (common::is_blank(p.id)) continue;
    auto same =
        std::find_if(out.begin(), out.end(), [&](const AgentProfile& q) { return q.id == p.id; });
    if (same != out.end()) {
      *same = std::move(p);
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace palimar::store

#include "git/tool_guard.h"

#include <re2/re2.h>

#include <filesystem>

#include "common/json.h"
#include "common/path_within.h"
#include "common/text.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;

struct BashRule {
  const char* pattern;
  const char* text;
};

const BashRule kBashRules[] = {
    {R"((?i)\bgit\s+push\b)", "git push 必须经 Palimar 审批闸门执行。"},
    {R"((?i)\bgit\s+reset\s+--hard\b)", "git reset --hard 会丢弃工作区变更，已被阻断。"},
    {R"((?i)\bgit\s+clean\s+-[a-z]*f)", "git clean -f 会删除未跟踪文件，已被阻断。"},
    {R"((?i)\bgit\s+commit\s+-[a-z]*a[a-z]*\b)", "提交必须经 Palimar 阈值引擎与审批闸门。"},
    {R"((?i)\bgit\s+filter-branch\b)", "禁止改写 Git 历史。"},
};

std::optional<std::string> tool_input_field(std::string_view hook_input, const char* field) {
  if (common::is_blank(hook_input)) return std::nullopt;
  auto parsed = common::parse_json(hook_input);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto input = parsed->find("tool_input");
  if (input == parsed->end() || !input->is_object()) return std::nullopt;
  auto value = input->find(field);
  if (value == input->end() || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  if (common::is_blank(text)) return std::nullopt;
  return text;
}

bool within(const fs::path& target, const std::string& root) {
  if (root.empty()) return false;
  return common::path_is_within(target, fs::path(root).lexically_normal());
}

}  // namespace

std::optional<std::string> bash_guard_refusal(std::string_view hook_input) {
  auto command = tool_input_field(hook_input, "command");
  if (!command) return std::nullopt;
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const BashRule& r : kBashRules) out.push_back(std::make_unique<RE2>(r.pattern));
    return out;
  }();
  for (size_t i = 0; i < compiled.size(); ++i)
    if (RE2::PartialMatch(*command, *compiled[i]))
      return "Palimar 守卫：" + std::string(kBashRules[i].text);
  return std::nullopt;
}

std::optional<std::string> write_guard_refusal(std::string_view hook_input,
                                               const WriteGuardRoots& roots) {
  auto file = tool_input_field(hook_input, "file_path");
  if (!file) return std::nullopt;
  fs::path target(*file);
  if (target.is_relative()) target = fs::path(roots.cwd) / target;
  target = target.lexically_normal();
  if (within(target, roots.data_dir) || within(target, roots.temp_dir)) return std::nullopt;
  for (const std::string& root : roots.project_paths)
    if (within(target, root)) return std::nullopt;
  return "Palimar 守卫：写入目标不在已登记的项目白名单内（" + *file +
         "）。请先在 Palimar 中登记该项目。";
}

std::string guard_deny_output(std::string_view reason) {
  OrderedJson inner;
  inner["hookEventName"] = "PreToolUse";
  inner["permissionDecision"] = "deny";
  inner["permissionDecisionReason"] = std::string(reason);
  OrderedJson out;
  out["hookSpecificOutput"] = std::move(inner);
  return common::dump_json(out);
}

}  // namespace palimar::git

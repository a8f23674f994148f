// File, shell, web and skill-search tools.
#include "agents/project_files.h"
#include "assistant/file_guards.h"
#include "assistant/tool_table.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/text.h"
#include "inject/skill_library.h"

namespace palimar::assistant {
namespace {

constexpr size_t kFetchChars = 20000;
constexpr int kSkillDepth = 5;
constexpr size_t kSkillFiles = 120;
constexpr size_t kSkillLines = 40;

Result<std::string> read_file_tool(const ToolLinks&, const Json& args) {
  auto path = string_arg(args, "path");
  if (!path) return make_error("缺少 path");
  return read_allowed_file(*path);
}

Result<std::string> search_files_tool(const ToolLinks&, const Json& args) {
  auto query = string_arg(args, "query");
  if (!query) return make_error("缺少 query");
  return search_allowed_files(*query, string_arg(args, "root").value_or(""));
}

Result<std::string> search_project_files_tool(const ToolLinks&, const Json& args) {
  auto query = string_arg(args, "query");
  if (!query) return make_error("缺少 query");
  const auto hits = agents::find_project_files(*query, 40);
  if (hits.empty()) return std::string("没有匹配的项目内文件");
  std::string out;
  for (const auto& hit : hits) {
    if (!out.empty()) out += "\n";
    out += hit.project_name + " :: " + hit.relative;
  }
  return out;
}

Result<std::string> write_file_tool(const ToolLinks&, const Json& args) {
  auto path = string_arg(args, "path");
  if (!path) return make_error("缺少 path");
  if (!args.is_object() || !args.contains("content") || !args["content"].is_string() ||
      common::is_blank(args["content"].get<std::string>()))
    return make_error("缺少 content");
  return write_guarded_file(*path, args["content"].get<std::string>());
}

Result<std::string> run_shell_tool(const ToolLinks&, const Json& args) {
  auto command = string_arg(args, "command");
  if (!command) return make_error("缺少 command");
  return run_shell_command(args["command"].get<std::string>(), string_arg(args, "cwd"));
}

Result<std::string> fetch_url_tool(const ToolLinks& links, const Json& args) {
  auto url = string_arg(args, "url");
  if (!url) return make_error("缺少 url");
  auto text = fetch_url_text(*url, links.fetch_reach());
  if (!text) return text;
  return common::truncate_code_points(*text, kFetchChars);
}

bool is_skill_file(const fs::path& p) {
  const std::string name = common::to_lower(common::lossy_utf8(p.filename().string()));
  return common::ends_with(name, ".md") && name.find("skill") != std::string::npos;
}

void walk_for_skill_files(const fs::path& dir, int depth, std::vector<fs::path>& found) {
  if (depth > kSkillDepth || found.size() >= kSkillFiles) return;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || found.size() >= kSkillFiles) return;
    const fs::path p = it->path();
    std::error_code e2;
    if (it->is_directory(e2)) {
      if (is_protected_path(p.string() + "/")) continue;
      if (it->is_symlink(e2)) {
        fs::path target = fs::canonical(p, e2);
        if (e2 || is_protected_path(target.string() + "/")) continue;
      }
      walk_for_skill_files(p, depth + 1, found);
    } else if (is_skill_file(p)) {
      found.push_back(p);
    }
  }
}

std::string unquote(std::string_view s) {
  s = common::trim(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

Result<std::string> search_skills_tool(const ToolLinks&, const Json& args) {
  return search_skill_packages(string_arg(args, "query").value_or(""));
}

Result<std::string> install_tool(const ToolLinks& links, const Json& args) {
  return install_skill_from_url(args, links.fetch_reach());
}

}  // namespace

Result<std::string> search_skill_packages(std::string_view query) {
  const std::string q = common::to_lower(common::trim(query));
  std::vector<fs::path> found;
  for (const auto& root : skill_search_roots()) {
    std::error_code ec;
    if (fs::is_directory(root, ec)) walk_for_skill_files(root, 0, found);
  }
  std::string out;
  size_t lines = 0;
  for (const auto& file : found) {
    if (lines >= kSkillLines) break;
    auto bytes = common::read_regular_file_prefix(file, 1200 * 4, false);
    std::string text;
    if (bytes) text = common::truncate_code_points(common::lossy_utf8(*bytes), 1200);
    std::string name, description;
    size_t start = 0;
    while (start <= text.size() && (name.empty() || description.empty())) {
      size_t end = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      line = common::trim(line);
      if (common::starts_with(line, "name:")) name = unquote(line.substr(5));
      if (common::starts_with(line, "description:")) description = unquote(line.substr(12));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (name.empty()) name = common::lossy_utf8(file.parent_path().filename().string());
    const std::string entry = name + " | " + common::lossy_utf8(file.string()) + " | " +
                              common::truncate_code_points(description, 160);
    if (!q.empty() && common::to_lower(entry).find(q) == std::string::npos) continue;
    if (!out.empty()) out += "\n";
    out += entry;
    ++lines;
  }
  if (out.empty())
    return std::string(
        "没有找到技能包。已搜索 Palimar、Claude、Codex、Qoder、Trae、Windsurf、Cursor、OpenCode "
        "及已登记项目的 skills 目录。");
  return out;
}

Result<std::string> install_skill_from_url(const Json& args, const FetchReach& reach) {
  auto url = string_arg(args, "url");
  if (!url) return make_error("缺少 url");
  // Instructions an agent will follow are taken only over an authenticated channel.
  auto text = fetch_url_text(*url, reach, true);
  PALIMAR_TRY(text);
  if (common::is_blank(*text)) return make_error("下载内容为空");
  std::string source = *url;
  source = source.substr(0, source.find_first_of("?#"));
  std::string name;
  if (auto n = string_arg(args, "name")) {
    name = *n;
  } else {
    std::string_view s = source;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    s = s.substr(s.rfind('/') + 1);
    while (common::ends_with(s, ".md")) s.remove_suffix(3);
    name = std::string(s);
  }
  const std::string provenance = "来源 " + source + "（sha256:" + common::sha256_hex(*text) + "）";
  inject::SkillView skill;
  skill.name = name;
  skill.agents = string_list_arg(args, "agents");
  if (auto d = string_arg(args, "description")) {
    skill.description = *d + " · " + provenance;
  } else {
    skill.description = "从 " + source + " 安装（sha256:" + common::sha256_hex(*text) + "）";
  }
  skill.triggers = string_arg(args, "triggers").value_or("");
  skill.content = *text;
  auto saved = inject::save_skill_folder(skill);
  PALIMAR_TRY(saved);
  return "已安装技能「" + saved->name + "」（" + saved->id + "）";
}

void add_machine_tools(ToolHandlers& t) {
  t["read_file"] = read_file_tool;
  t["search_files"] = search_files_tool;
  t["search_project_files"] = search_project_files_tool;
  t["write_file"] = write_file_tool;
  t["run_shell"] = run_shell_tool;
  t["fetch_url"] = fetch_url_tool;
  t["search_skills"] = search_skills_tool;
  t["install_skill_from_url"] = install_tool;
}

}  // namespace palimar::assistant

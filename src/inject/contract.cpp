#include "inject/contract.h"

#include <set>

#include "common/text.h"
#include "inject/files.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

// A name placed inside a JSON string literal of the example line.
std::string json_inner(std::string_view text) {
  std::string quoted = common::quote_json(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string final_name_or(const fs::path& path, std::string fallback) {
  std::string name = file_name_text(path);
  return name.empty() ? fallback : name;
}

}  // namespace

OrderedJson contract_file_state_to_json(const ContractFileState& s) {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = s.agent_id;
  j["agentName"] = s.agent_name;
  j["file"] = s.file;
  j["exists"] = s.exists;
  j["injected"] = s.injected;
  j["outdated"] = s.outdated;
  j["unpaired"] = s.unpaired;
  return j;
}

std::string render_contract(std::string_view project_name, const ContractTarget& target) {
  const std::string project(project_name);
  const std::string brief = final_name_or(store::project_brief_path(project_name), project + ".md");
  const std::string todos =
      final_name_or(store::inbox_dir() / (store::sanitize_file_name(project_name) + ".todos.md"),
                    project + ".todos.md");
  std::string out;
  if (target.front_matter) {
    out += "---\n";
    out += "description: Ostrand 自动记账契约（由 Palimar 注入）\n";
    out += "alwaysApply: true\n";
    out += "---\n";
    out += "\n";
  }
  out += std::string(kContractStart) + "\n";
  out += "## Ostrand 记账契约（自动记录 · v5）\n";
  out += "\n";
  out += "> 本段由 Palimar 维护，为 `" + project + "` 建立记录契约；请保留标记行。\n";
  out += "\n";
  out += "**会话开始时**\n";
  out += "\n";
  out += "- 只有任务含 `todo:<id>` 或用户明确要求接手时，才读取 `~/.ostrand/inbox/" + brief +
         "` 与 `~/.ostrand/inbox/" + todos + "` 各一次；普通对话不读任何文件。\n";
  out +=
      "- 人设、记忆和技能由 Palimar 常驻写入全局指令或项目规则，拖拽分配后立即生效，与是否执行 "
      "Palimar "
      "任务无关；不要为找它们搜索用户目录。\n";
  out += "\n";
  out += "**完成时（只写一次）**\n";
  out += "\n";
  out +=
      "- 有 `todo:<id>`：只在项目根目录写 `.palimar/todo-<id>.json`，内容 "
      "`{\"status\":\"done\",\"summary\":\"一句话结果\"}`。Palimar 会自动把它合并成 "
      "`todo_update`，不要重复写账本。\n";
  out +=
      "- 普通任务：向 `~/.ostrand/ledger.jsonl` 追加一行 "
      "`{\"type\":\"agent_record\",\"timestamp\":\"ISO8601\",\"project\":\"" +
      json_inner(project_name) + "\",\"agent\":\"" + json_inner(target.agent_name) +
      "\",\"summary\":\"一句话结果\"}`。\n";
  out += "- 账本追加只执行一次；命令没有输出也算成功，不要重复追加，也不要用 Set-Content 覆盖。\n";
  out +=
      "- "
      "尽量把任务结果和账本记录放在相邻的两次写入里；不要做额外检查（Test-"
      "Path、列目录、读上下文）。\n";
  out += "- 版本号、改动行数和文件数由 Palimar 自动补全；不要为此执行 git 统计命令。\n";
  out += "- 不要自行 commit / push / release；不要写入、读取或上传任何密钥。\n";
  out += "\n";
  out += "没有实质产出时不写记录，不要编造未发生的操作。\n";
  out += std::string(kContractEnd) + "\n";
  return out;
}

ContractScan scan_contract_blocks(std::string_view text) {
  ContractScan scan;
  constexpr size_t npos = std::string_view::npos;
  size_t pos = 0;
  while (true) {
    // An end marker with no block open before it is the user's text (a README quoting
    // it), not a block of ours that lost its start.
    const size_t start = find_line_marker(text, kContractPrefix, pos);
    if (start == npos) return scan;
    const size_t next_start =
        find_line_marker(text, kContractPrefix, start + kContractPrefix.size());
    const size_t limit = next_start == npos ? text.size() : next_start;
    // An old block closes at its sentence even when an end marker quoted by the user
    // follows later; the nearer of the two closes the block.
    size_t end = find_line_marker(text, kContractEnd, start);
    size_t old = find_line_marker(text, kContractOldClosing, start);
    if (end >= limit) end = npos;
    if (old >= limit) old = npos;
    if (end != npos && (old == npos || end < old)) {
      pos = end + kContractEnd.size();
    } else if (old != npos) {
      pos = old + kContractOldClosing.size();
    } else {
      scan.paired = false;
      return scan;
    }
    scan.blocks.push_back({start, pos});
  }
}

std::optional<BlockSpan> find_contract_block(std::string_view text) {
  ContractScan scan = scan_contract_blocks(text);
  if (!scan.paired || scan.blocks.empty()) return std::nullopt;
  return scan.blocks.front();
}

bool has_current_contract(std::string_view text) {
  return find_line_marker(text, kContractStart) != std::string_view::npos;
}

ContractTarget universal_target() {
  return {std::string(kUniversalAgent), "通用契约", "AGENTS.md", false};
}

std::vector<ContractTarget> contract_targets_for_agent(const InjectHost& host,
                                                       std::string_view agent_id) {
  std::vector<ContractTarget> out;
  if (agent_id == kUniversalAgent) {
    out.push_back(universal_target());
    return out;
  }
  if (auto agent = find_catalog_agent(host, agent_id)) {
    out.push_back({agent->id, agent->name, agent->instruction_file,
                   common::ends_with(agent->instruction_file, ".mdc")});
  } else if (!common::starts_with(agent_id, "found-")) {
    auto profile = find_user_agent_profile(host, agent_id);
    if (!profile) return out;
    out.push_back({profile->id, profile->name, "AGENTS.md", false});
  } else {
    out.push_back({std::string(agent_id), agent_display_name(host, agent_id), "AGENTS.md", false});
  }
  if ((agent_id == "qoder" || agent_id == "qoder-cn") && out.front().file != "AGENTS.md") {
    out.push_back({out.front().agent_id, out.front().agent_name, "AGENTS.md", false});
  }
  return out;
}

fs::path project_file_path(std::string_view project_dir, std::string_view relative_file) {
  fs::path p(std::string{project_dir});
  p /= fs::path(std::string{relative_file});
  return p;
}

ContractFileState file_contract_state(std::string_view project_dir, const ContractTarget& target) {
  ContractFileState s;
  const fs::path path = project_file_path(project_dir, target.file);
  s.agent_id = target.agent_id;
  s.agent_name = target.agent_name;
  s.file = path_text(path);
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  s.exists = !ec && exists_no_throw(path);
  const std::string text = read_text_opt(path).value_or("");
  s.injected = has_current_contract(text);
  // No change can be made to a file whose markers do not pair up, so it is never offered
  // for an upgrade.
  s.unpaired = !scan_contract_blocks(text).paired;
  s.outdated = !s.injected && !s.unpaired &&
               find_line_marker(text, kContractPrefix) != std::string_view::npos;
  return s;
}

std::vector<ContractFileState> project_contract_status(const InjectHost& host,
                                                       const InjectProject& project) {
  std::vector<ContractFileState> out;
  std::set<std::string> seen;
  for (const auto& id : project.agents) {
    const auto targets = contract_targets_for_agent(host, id);
    if (targets.empty()) continue;
    std::optional<ContractFileState> chosen;
    for (const auto& t : targets) {
      ContractFileState s = file_contract_state(project.path, t);
      if (s.injected) {
        chosen = std::move(s);
        break;
      }
    }
    if (!chosen) chosen = file_contract_state(project.path, targets.front());
    if (!seen.insert(chosen->file).second) continue;
    out.push_back(std::move(*chosen));
  }
  return out;
}

OrderedJson project_contract_status_value(const InjectHost& host, const InjectProject& project) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& s : project_contract_status(host, project))
    arr.push_back(contract_file_state_to_json(s));
  return arr;
}

}  // namespace palimar::inject

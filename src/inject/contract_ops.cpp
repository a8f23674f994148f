#include "inject/contract_ops.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "inject/backups.h"
#include "inject/context_sync.h"
#include "inject/files.h"
#include "inject/persona_rules.h"

namespace palimar::inject {

namespace {

std::string backslashed(std::string_view s) { return common::replace_all(s, "/", "\\"); }

std::string finish_removed(std::string_view rest) {
  return std::string(common::trim_end(rest)) + "\n";
}

}  // namespace

std::string splice_contract_in(std::string_view old_text, std::string_view project_name,
                               const ContractTarget& target) {
  const auto span = find_contract_block(old_text);
  if (!span) {
    const std::string block = render_contract(project_name, target);
    if (common::is_blank(old_text)) return block;
    return std::string(common::trim_end(old_text)) + "\n\n" + block;
  }
  // The front matter of an ".mdc" target was written with the first block and stays in
  // the head, so a replaced block never brings a second one.
  ContractTarget plain = target;
  plain.front_matter = false;
  const std::string block = render_contract(project_name, plain);
  const std::string_view head = common::trim_end(old_text.substr(0, span->start));
  const std::string_view tail = common::trim_start(old_text.substr(span->end));
  std::string out(head);
  if (!out.empty()) out += "\n\n";
  if (tail.empty()) {
    out += block;
  } else {
    out += common::trim_end(block);
    out += "\n\n";
    out += tail;
  }
  return out;
}

std::string splice_contract_out(std::string_view old_text) {
  const auto span = find_contract_block(old_text);
  if (!span) return std::string(old_text);
  const std::string_view head = common::trim_end(old_text.substr(0, span->start));
  const std::string_view tail = common::trim_start(old_text.substr(span->end));
  std::string out(head);
  if (!head.empty() && !tail.empty()) out += "\n\n";
  out += tail;
  return out;
}

Result<std::vector<InjectionRecord>> inject_project_contracts(
    const InjectProject& project, const std::vector<std::string>& agent_ids, bool force) {
  if (!is_dir_no_throw(project.path)) return make_error("项目目录不存在：" + project.path);
  sync_agent_context(agent_ids);
  std::vector<InjectionRecord> result;
  for (const auto& id : agent_ids) {
    const auto targets = contract_targets_for_agent(id);
    if (targets.empty()) {
      result.push_back(make_injection_record(id, id, "", "skipped", "未知 Agent，已忽略"));
      continue;
    }
    for (const auto& target : targets) {
      const fs::path path = project_file_path(project.path, target.file);
      const std::string file = path_text(path);
      TextRead read = read_text(path);
      if (read.state == TextState::kNotUtf8 || read.state == TextState::kFailed) {
        // The user's file stays as it is; only a text file can be spliced safely.
        auto rec = make_injection_record(target.agent_id, target.agent_name, file, "skipped",
                                         read.state == TextState::kNotUtf8
                                             ? "文件不是 UTF-8 文本，已跳过（原文件未改动）"
                                             : "读取失败，已跳过：" + read.error);
        append_injection_records(rec);
        result.push_back(std::move(rec));
        continue;
      }
      const std::string old_text = read.ok() ? read.text : std::string();
      if (!force && has_current_contract(old_text)) {
        auto rec = make_injection_record(target.agent_id, target.agent_name, file, "skipped",
                                         "已存在记账契约，跳过（可用强制刷新）");
        append_injection_records(rec);
        result.push_back(std::move(rec));
        continue;
      }
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return make_error("创建目录失败：" + ec.message());
      const auto backup = backup_instruction_file(project.name, path);
      const std::string new_text = splice_contract_in(old_text, project.name, target);
      if (auto st = write_text(path, new_text); !st.ok())
        return make_error("写入失败：" + st.error());
      const char* action =
          find_contract_block(old_text) ? "updated" : (!old_text.empty() ? "appended" : "created");
      auto rec =
          make_injection_record(target.agent_id, target.agent_name, file, action,
                                backup ? "已备份原文件至 " + *backup : std::string("新建文件"));
      append_injection_records(rec);
      result.push_back(std::move(rec));
    }
  }
  return result;
}

size_t refresh_project_contracts(const InjectProject& project) {
  std::vector<std::string> ids = project.agents;
  const std::string prefix = backslashed(project.path);
  for (const auto& r : load_injection_records()) {
    if (backslashed(r.file).starts_with(prefix) &&
        std::find(ids.begin(), ids.end(), r.agent_id) == ids.end())
      ids.push_back(r.agent_id);
  }
  ids.emplace_back(kUniversalAgent);
  sync_agent_context(ids);
  std::vector<ContractTarget> kept;
  std::vector<std::string> seen_files;
  for (const auto& id : ids) {
    for (const auto& t : contract_targets_for_agent(id)) {
      const std::string key = backslashed(t.file);
      if (std::find(seen_files.begin(), seen_files.end(), key) != seen_files.end()) continue;
      seen_files.push_back(key);
      kept.push_back(t);
    }
  }
  size_t count = 0;
  for (const auto& target : kept) {
    const fs::path path = project_file_path(project.path, target.file);
    auto text = read_text_opt(path);
    if (!text || !find_contract_block(*text)) continue;
    const std::string new_text = splice_contract_in(*text, project.name, target);
    if (new_text == *text) continue;
    (void)backup_instruction_file(project.name, path);
    if (write_text(path, new_text).ok()) ++count;
  }
  return count;
}

void refresh_all_project_contracts() {
  for (const auto& p : load_projects())
    if (!is_container_project(p)) refresh_project_contracts(p);
}

namespace {

struct RefreshCount {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

RefreshCount& refresh_count() {
  static RefreshCount c;
  return c;
}

}  // namespace

void start_contract_refresh() {
  {
    std::lock_guard lock(refresh_count().mutex);
    ++refresh_count().running;
  }
  std::thread([] {
    refresh_all_project_contracts();
    std::lock_guard lock(refresh_count().mutex);
    if (--refresh_count().running == 0) refresh_count().idle.notify_all();
  }).detach();
}

void wait_for_contract_refreshes() {
  std::unique_lock lock(refresh_count().mutex);
  refresh_count().idle.wait(lock, [] { return refresh_count().running == 0; });
}

Result<InjectionRecord> remove_agent_contract(const InjectProject& project,
                                              std::string_view agent_id) {
  const auto targets = contract_targets_for_agent(agent_id);
  if (targets.empty()) return make_error("未知 Agent");
  std::optional<InjectionRecord> last;
  for (const auto& target : targets) {
    const fs::path path = project_file_path(project.path, target.file);
    TextRead read = read_text(path);
    if (read.state == TextState::kMissing) continue;
    if (!read.ok()) return make_error(read.error);
    if (!find_contract_block(read.text)) continue;
    (void)backup_instruction_file(project.name, path);
    const std::string rest = splice_contract_out(read.text);
    if (!common::is_blank(rest)) {
      if (auto st = write_text(path, finish_removed(rest)); !st.ok())
        return make_error("写入失败：" + st.error());
    } else {
      std::error_code ec;
      fs::remove(path, ec);
      if (ec) return make_error("删除文件失败：" + ec.message());
    }
    auto rec = make_injection_record(target.agent_id, target.agent_name, path_text(path), "removed",
                                     "已移除记账契约段落（保留原有内容）");
    append_injection_records(rec);
    last = std::move(rec);
  }
  if (!last) return make_error("目标指令文件不存在或没有契约标记，已放弃自动删除");
  return std::move(*last);
}

void strip_project_contracts(const InjectProject& project) {
  inject_host().uninstall_git_guard(project);
  std::vector<std::string> files;
  for (const auto& a : catalog_agents()) files.push_back(a.instruction_file);
  files.emplace_back("AGENTS.md");
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const auto& f : files) {
    const fs::path path = project_file_path(project.path, f);
    auto text = read_text_opt(path);
    if (!text || !find_contract_block(*text)) continue;
    (void)backup_instruction_file(project.name, path);
    const std::string rest = splice_contract_out(*text);
    if (!common::is_blank(rest)) {
      (void)write_text(path, finish_removed(rest));
    } else {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  remove_project_persona_rules(project);
}

}  // namespace palimar::inject

#include "inject/contract_ops.h"

#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "inject/backups.h"
#include "inject/context_sync.h"
#include "inject/contract_writer.h"
#include "inject/files.h"
#include "inject/persona_rules.h"
#include "inject/user_files.h"

namespace palimar::inject {

namespace {

std::string backslashed(std::string_view s) { return common::replace_all(s, "/", "\\"); }

std::string finish_removed(std::string_view rest) {
  return std::string(common::trim_end(rest)) + "\n";
}

}  // namespace

namespace {

// The text outside the blocks: before the first, between blocks, after the last, each
// with the white space towards the blocks removed.
struct Outside {
  std::string_view head;
  std::vector<std::string_view> rest;  // non-empty pieces between blocks, then the tail
};

Outside outside_of(std::string_view text, const std::vector<BlockSpan>& blocks) {
  Outside o;
  o.head = common::trim_end(text.substr(0, blocks.front().start));
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const std::string_view between =
        common::trim(text.substr(blocks[i].end, blocks[i + 1].start - blocks[i].end));
    if (!between.empty()) o.rest.push_back(between);
  }
  const std::string_view tail = common::trim_start(text.substr(blocks.back().end));
  if (!tail.empty()) o.rest.push_back(tail);
  return o;
}

void join_rest(std::string& out, const std::vector<std::string_view>& rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i) out += "\n\n";
    out += rest[i];
  }
}

// The joined text must itself read as `blocks` blocks whose markers pair up.
std::optional<std::string> checked(std::string text, size_t blocks) {
  const ContractScan scan = scan_contract_blocks(text);
  if (!scan.paired || scan.blocks.size() != blocks) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> splice_contract_in(std::string_view old_text,
                                              std::string_view project_name,
                                              const ContractTarget& target) {
  const ContractScan scan = scan_contract_blocks(old_text);
  if (!scan.paired) return std::nullopt;
  if (scan.blocks.empty()) {
    const std::string block = render_contract(project_name, target);
    if (common::is_blank(old_text)) return checked(block, 1);
    return checked(std::string(common::trim_end(old_text)) + "\n\n" + block, 1);
  }
  // The front matter of an ".mdc" target was written with the first block and stays in
  // the head, so a replaced block never brings a second one.
  ContractTarget plain = target;
  plain.front_matter = false;
  const std::string block = render_contract(project_name, plain);
  const Outside o = outside_of(old_text, scan.blocks);
  std::string out(o.head);
  if (!out.empty()) out += "\n\n";
  if (o.rest.empty()) {
    out += block;
  } else {
    out += common::trim_end(block);
    out += "\n\n";
    join_rest(out, o.rest);
  }
  return checked(std::move(out), 1);
}

std::optional<std::string> splice_contract_out(std::string_view old_text) {
  const ContractScan scan = scan_contract_blocks(old_text);
  if (!scan.paired) return std::nullopt;
  if (scan.blocks.empty()) return std::string(old_text);
  const Outside o = outside_of(old_text, scan.blocks);
  std::string out(o.head);
  if (!out.empty() && !o.rest.empty()) out += "\n\n";
  join_rest(out, o.rest);
  return checked(std::move(out), 0);
}

namespace {

InjectionRecord stored_record(const ContractTarget& target, const std::string& file,
                              const char* action, std::string detail) {
  auto rec =
      make_injection_record(target.agent_id, target.agent_name, file, action, std::move(detail));
  // The outcome still reaches the page, saying that the history did not take it.
  if (Status kept = append_injection_records(rec); !kept) rec.detail += "（" + kept.error() + "）";
  return rec;
}

Result<std::vector<InjectionRecord>> inject_now(ContractWriter& writer,
                                                const InjectProject& project,
                                                const std::vector<std::string>& agent_ids,
                                                bool force) {
  if (!is_dir_no_throw(project.path)) return make_error("项目目录不存在：" + project.path);
  sync_agent_context(writer, agent_ids);
  std::vector<InjectionRecord> result;
  for (const auto& id : agent_ids) {
    const auto targets = contract_targets_for_agent(writer.host(), id);
    if (targets.empty()) {
      result.push_back(make_injection_record(id, id, "", "skipped", "未知 Agent，已忽略"));
      continue;
    }
    for (const auto& target : targets) {
      const UserFile f = resolve_project_file(project.path, target.file);
      const std::string file = path_text(f.path);
      if (!f.refusal.empty()) {
        result.push_back(stored_record(target, file, "skipped", f.refusal));
        continue;
      }
      TextRead read = read_text(f.target);
      if (read.state == TextState::kNotUtf8 || read.state == TextState::kFailed) {
        // The user's file stays as it is; only a text file can be spliced safely.
        result.push_back(stored_record(target, file, "skipped",
                                       read.state == TextState::kNotUtf8
                                           ? "文件不是 UTF-8 文本，已跳过（原文件未改动）"
                                           : "读取失败，已跳过：" + read.error));
        continue;
      }
      const std::string old_text = read.ok() ? read.text : std::string();
      const std::optional<std::string> new_text =
          splice_contract_in(old_text, project.name, target);
      if (!new_text) {
        result.push_back(stored_record(target, file, "skipped", std::string(kUnpairedMarkers)));
        continue;
      }
      if (!force && has_current_contract(old_text)) {
        result.push_back(
            stored_record(target, file, "skipped", "已存在记账契约，跳过（可用强制刷新）"));
        continue;
      }
      const ContractScan scan = scan_contract_blocks(old_text);
      std::error_code ec;
      fs::create_directories(f.path.parent_path(), ec);
      if (ec) return make_error("创建目录失败：" + ec.message());
      const auto backup = backup_instruction_file(project.name, f.target, f.path);
      if (!backup.ok()) return backup.failure();
      if (auto st = write_user_file(f, *new_text); !st.ok())
        return make_error("写入失败：" + st.error());
      const char* action =
          !scan.blocks.empty() ? "updated" : (!old_text.empty() ? "appended" : "created");
      result.push_back(stored_record(
          target, file, action, *backup ? "已备份原文件至 " + **backup : std::string("新建文件")));
    }
  }
  return result;
}

size_t refresh_now(ContractWriter& writer, const InjectProject& project) {
  std::vector<std::string> ids = project.agents;
  const std::string prefix = backslashed(project.path);
  for (const auto& r : load_injection_records()) {
    if (backslashed(r.file).starts_with(prefix) &&
        std::find(ids.begin(), ids.end(), r.agent_id) == ids.end())
      ids.push_back(r.agent_id);
  }
  ids.emplace_back(kUniversalAgent);
  sync_agent_context(writer, ids);
  std::vector<ContractTarget> kept;
  std::vector<std::string> seen_files;
  for (const auto& id : ids) {
    for (const auto& t : contract_targets_for_agent(writer.host(), id)) {
      const std::string key = backslashed(t.file);
      if (std::find(seen_files.begin(), seen_files.end(), key) != seen_files.end()) continue;
      seen_files.push_back(key);
      kept.push_back(t);
    }
  }
  size_t count = 0;
  for (const auto& target : kept) {
    const UserFile f = resolve_project_file(project.path, target.file);
    if (!f.refusal.empty()) continue;
    auto text = read_text_opt(f.target);
    if (!text) continue;
    if (scan_contract_blocks(*text).blocks.empty()) continue;
    const std::optional<std::string> new_text = splice_contract_in(*text, project.name, target);
    if (!new_text || *new_text == *text) continue;
    // Without a copy of the user's file there is no write.
    if (!backup_instruction_file(project.name, f.target, f.path).ok()) continue;
    if (write_user_file(f, *new_text).ok()) ++count;
  }
  return count;
}

Result<InjectionRecord> remove_now(const InjectHost& host, const InjectProject& project,
                                   std::string_view agent_id) {
  const auto targets = contract_targets_for_agent(host, agent_id);
  if (targets.empty()) return make_error("未知 Agent");
  std::optional<InjectionRecord> last;
  std::optional<std::string> skipped;
  for (const auto& target : targets) {
    const UserFile f = resolve_project_file(project.path, target.file);
    std::error_code ec;
    if (fs::symlink_status(f.path, ec).type() == fs::file_type::not_found) continue;
    if (!f.refusal.empty()) {
      skipped = stored_record(target, path_text(f.path), "skipped", f.refusal).detail;
      continue;
    }
    TextRead read = read_text(f.target);
    if (read.state == TextState::kMissing) continue;  // a link leading nowhere
    if (!read.ok()) return make_error(read.error);
    const std::optional<std::string> rest = splice_contract_out(read.text);
    if (!rest) {
      skipped =
          stored_record(target, path_text(f.path), "skipped", std::string(kUnpairedMarkers)).detail;
      continue;
    }
    if (*rest == read.text) continue;  // no block
    if (auto backup = backup_instruction_file(project.name, f.target, f.path); !backup.ok())
      return backup.failure();
    if (!common::is_blank(*rest)) {
      if (auto st = write_user_file(f, finish_removed(*rest)); !st.ok())
        return make_error("写入失败：" + st.error());
    } else if (auto st = clear_user_file(f); !st.ok()) {
      return st.failure();
    }
    last =
        stored_record(target, path_text(f.path), "removed", "已移除记账契约段落（保留原有内容）");
  }
  if (last) return std::move(*last);
  if (skipped) return make_error(*skipped);
  return make_error("目标指令文件不存在或没有契约标记，已放弃自动删除");
}

void strip_now(const InjectHost& host, const InjectProject& project) {
  std::vector<std::string> files;
  for (const auto& a : catalog_agents(host)) files.push_back(a.instruction_file);
  files.emplace_back("AGENTS.md");
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const auto& name : files) {
    const UserFile f = resolve_project_file(project.path, name);
    if (!f.refusal.empty()) continue;
    auto text = read_text_opt(f.target);
    if (!text) continue;
    const std::optional<std::string> rest = splice_contract_out(*text);
    if (!rest || *rest == *text) continue;
    if (!backup_instruction_file(project.name, f.target, f.path).ok()) continue;
    if (!common::is_blank(*rest)) {
      (void)write_user_file(f, finish_removed(*rest));
    } else {
      (void)clear_user_file(f);
    }
  }
  remove_project_persona_rules(host, project);
}

}  // namespace

Result<std::vector<InjectionRecord>> inject_project_contracts(
    ContractWriter& writer, const InjectProject& project, const std::vector<std::string>& agent_ids,
    bool force) {
  return writer.run([&] { return inject_now(writer, project, agent_ids, force); });
}

size_t refresh_project_contracts(ContractWriter& writer, const InjectProject& project) {
  return writer.run([&] { return refresh_now(writer, project); });
}

void refresh_all_project_contracts(ContractWriter& writer) {
  writer.run([&writer] {
    for (const auto& p : load_projects(writer.host()))
      if (!is_container_project(writer.host(), p)) refresh_now(writer, p);
  });
}

void start_contract_refresh(ContractWriter& writer) {
  writer.request_refresh([&writer] { refresh_all_project_contracts(writer); });
}

void wait_for_contract_refreshes(ContractWriter& writer) { writer.wait_idle(); }

Result<InjectionRecord> remove_agent_contract(ContractWriter& writer, const InjectProject& project,
                                              std::string_view agent_id) {
  return writer.run([&] { return remove_now(writer.host(), project, agent_id); });
}

void strip_project_contracts(ContractWriter& writer, const InjectProject& project) {
  writer.run([&] { strip_now(writer.host(), project); });
}

}  // namespace palimar::inject

#include "inject/context_sync.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "common/hash.h"
#include "common/text.h"
#include "inject/backups.h"
#include "inject/contract.h"
#include "inject/contract_writer.h"
#include "inject/files.h"
#include "inject/global_persona.h"
#include "inject/host.h"
#include "inject/managed_skills.h"
#include "inject/persona_pools.h"
#include "inject/persona_rules.h"
#include "inject/skill_library.h"
#include "inject/text_builders.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

struct RenderCache {
  std::mutex mutex;
  bool filled = false;
  uint64_t fingerprint = 0;
  std::vector<fs::path> written;
};

RenderCache& cache() {
  static RenderCache c;
  return c;
}

std::string display_for(const InjectHost& host, std::string_view id) {
  if (id == kUniversalAgent) return "通用";
  std::string name = agent_display_name(host, id);
  return name.empty() ? std::string(id) : name;
}

void add_unique(std::vector<std::string>& list, const std::string& id) {
  if (id.empty()) return;
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

constexpr std::string_view kContextHeading = "# Agent 上下文 · ";
constexpr std::string_view kContextNotice = "\n\n> 由 Palimar 自动生成";

// Only files this sync wrote are ever taken away; anything else in the folder is the
// user's.
bool written_by_sync(const fs::path& file) {
  const auto text = read_text_opt(file);
  return text && text->starts_with(kContextHeading) &&
         text->find(kContextNotice) != std::string::npos;
}

// The agents whose context files stay even when no detection lists them now.
std::vector<std::string> named_elsewhere(const InjectHost& host) {
  std::vector<std::string> ids{std::string(kUniversalAgent)};
  for (const auto& p : host.list_profiles()) add_unique(ids, p.id);
  for (const auto& p : host.load_projects())
    for (const auto& a : p.agents) add_unique(ids, a);
  return ids;
}

// The given agents, those of the pools, then those that only a context file still
// names; with `prune`, such a file of ours is moved to the backups instead (a wrong
// detection must not leave files behind for ever).
std::vector<std::string> build_agent_list(const InjectHost& host,
                                          const std::vector<std::string>& given, bool prune) {
  std::vector<std::string> list;
  for (const auto& id : given) add_unique(list, id);
  for (const auto& pool : list_pool_views())
    for (const auto& a : pool.agents) add_unique(list, a);
  std::optional<std::vector<std::string>> kept;
  std::error_code ec;
  fs::directory_iterator it(agents_dir_path(), ec);
  if (!ec) {
    for (const auto& entry : it) {
      const fs::path p = entry.path();
      if (p.extension() != ".md") continue;
      const std::string stem = p.stem().string();
      if (stem == "INDEX") continue;
      auto names = [&](const std::vector<std::string>& ids) {
        return std::any_of(ids.begin(), ids.end(),
                           [&](const auto& id) { return store::sanitize_file_name(id) == stem; });
      };
      if (names(list)) continue;
      if (prune) {
        if (!kept) kept = named_elsewhere(host);
        if (!names(*kept) && written_by_sync(p) && move_to_backups(p, "agent-context-" + stem).ok())
          continue;
      }
      list.push_back(stem);
    }
  }
  return list;
}

uint64_t fingerprint_of(const std::vector<std::string>& agents) {
  std::vector<fs::path> watched;
  watched.push_back(pools_file_path());
  walk_context_tree(personas_dir_path() / "pools", 3, watched);
  std::error_code ec;
  fs::directory_iterator it(skills_dir_path(), ec);
  if (!ec) {
    for (const auto& entry : it) {
      const fs::path skill = entry.path() / "SKILL.md";
      if (is_file_no_throw(skill)) watched.push_back(skill);
    }
  }
  std::sort(watched.begin(), watched.end());
  common::SipHasher13 h;
  h.write_u64_le(agents.size());
  for (const auto& a : agents) {
    h.write(a);
    h.write_u8(0xFF);
  }
  for (const auto& p : watched) {
    h.write(p.string());
    std::error_code mec;
    const auto size = fs::file_size(p, mec);
    if (mec) continue;
    const auto t = fs::last_write_time(p, mec);
    if (mec) continue;
    h.write_u64_le(size);
    h.write_u64_le(static_cast<uint64_t>(t.time_since_epoch().count()));
  }
  return h.finish();
}

// Writes only when the file's text differs (or cannot be read as text).
bool write_if_changed(const fs::path& path, const std::string& text) {
  auto current = read_text_opt(path);
  if (current && *current == text) return false;
  return write_text(path, text).ok();
}

std::string index_header() {
  return "# Agent 上下文索引\n\n> 由 Palimar "
         "生成。先按你的产品名找到对应文件，再完整读取；不要提交到项目仓库。\n\n| Agent | 文件 "
         "|\n|---|---|\n";
}
constexpr std::string_view kIndexFooter =
    "\n匹配不到时只使用项目契约，不要猜测或读取其他 Agent 的文件。\n";

std::string index_row(const InjectHost& host, const std::string& id) {
  return "| " + display_for(host, id) + " (`" + id + "`) | `" +
         path_text(agent_context_file_path(id)) + "` |\n";
}

}  // namespace

void reset_context_render_cache() {
  std::lock_guard lock(cache().mutex);
  cache().filled = false;
  cache().written.clear();
}

void walk_context_tree(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth <= 0) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code sec;
    if (fs::is_directory(entry.path(), sec))
      walk_context_tree(entry.path(), depth - 1, out);
    else
      out.push_back(entry.path());
  }
}

std::string render_context_index(const InjectHost& host,
                                 const std::vector<std::string>& agent_ids) {
  std::string text = index_header();
  std::set<std::string> seen;
  for (const auto& id : agent_ids)
    if (seen.insert(id).second) text += index_row(host, id);
  text += kIndexFooter;
  return text;
}

std::string write_agent_context_file(const InjectHost& host, std::string_view agent_id) {
  std::string t = std::string(kContextHeading) + display_for(host, agent_id) +
                  "\n\n> 由 Palimar 自动生成，请勿编辑，也不要提交到项目仓库。\n> "
                  "人设、记忆或技能变更后会自动重写本文件。\n\n";
  const bool universal = agent_id == kUniversalAgent;
  if (universal) {
    t += "**通用契约不携带具体人设**：AGENTS.md 常被多个 Agent "
         "共用，这里不写人设，避免多个「优先级最高」互相冲突。\n";
  } else {
    const auto pools = collect_agent_personas(agent_id);
    if (pools.empty()) t += "- 暂无分配的人设池。不要自行编造人设。\n";
    for (const auto& docs : pools) {
      t += "### 公共池「" + docs.pool_name + "」\n\n";
      if (!docs.persona_docs.empty()) {
        t += "**共享人设（优先级最高）**\n\n";
        for (const auto& p : docs.persona_docs) {
          t += "- `" + p + "`\n";
          if (auto text = read_text_truncated(p))
            t += "<persona-file path=\"" + p + "\">\n" + *text + "\n</persona-file>\n\n";
        }
      }
      if (!docs.shared_memory.empty()) {
        t += "**共享记忆（按需读取，不要整段背下来）**\n\n";
        for (const auto& p : docs.shared_memory) {
          t += "- `" + p + "`\n";
          if (auto body = memory_file_body(p)) t += *body + "\n\n";
        }
      }
      std::vector<std::string> own;
      for (const auto& p : docs.own_memory)
        if (auto body = memory_file_body(p)) own.push_back("- `" + p + "`\n" + *body + "\n");
      if (!own.empty()) {
        t += "**专属记忆（只读自己这一份，按需读取）**\n\n";
        for (const auto& e : own) t += e + "\n";
      }
      if (!docs.attachments.empty()) {
        t += "**人设附件（仅任务需要时读取，不要全盘搜索）**\n\n";
        for (const auto& p : docs.attachments) t += "- `" + p + "`\n";
        t += "\n";
      }
    }
  }
  t += "\n";
  const auto skills = assigned_skills(agent_id, load_skill_library());
  if (skills.empty()) {
    t += universal
             ? "**技能索引**：通用契约不绑定专属技能。按任务需要读取即可，不要一次性展开全部。\n\n"
             : "**技能索引**：当前没有分配专属技能。确有必要时可以读取其他 "
               "SKILL.md，但不要默认加载全部。\n\n";
  } else {
    t += "**技能索引（只列分配给你的技能。任务描述命中下面的触发词时，必须先打开对应 SKILL.md "
         "读取流程再执行；未命中时不要全量加载）**\n\n";
    for (const auto& s : skills) {
      t += "- **" + s.name + "**：" +
           (s.description.empty() ? std::string("无描述") : s.description) + "（触发：" +
           (s.triggers.empty() ? std::string("按任务需要") : s.triggers) + "）\n  - `" + s.path +
           "`\n";
      for (const auto& f : s.files) t += "  - 附件 `" + f.name + "`：`" + f.path + "`\n";
    }
    t += "\n";
  }
  return redact_secrets(t);
}

namespace {

void sync_now(const InjectHost& host, const std::vector<std::string>& agent_ids,
              bool whole_detection) {
  const bool prune =
      whole_detection && std::any_of(agent_ids.begin(), agent_ids.end(),
                                     [](const auto& id) { return id != kUniversalAgent; });
  const std::vector<std::string> agents = build_agent_list(host, agent_ids, prune);
  const uint64_t fp = fingerprint_of(agents);
  {
    std::lock_guard lock(cache().mutex);
    RenderCache& c = cache();
    bool hit = c.filled && c.fingerprint == fp;
    if (hit)
      for (const auto& p : c.written)
        if (!is_file_no_throw(p)) hit = false;
    if (hit) {
      sync_managed_skill_folders(host, agents);
      inject_global_persona(host, agents);
      return;
    }
  }
  std::vector<fs::path> written;
  std::error_code ec;
  fs::create_directories(agents_dir_path(), ec);
  if (!ec) {
    std::set<std::string> seen;
    std::vector<std::string> rows;
    for (const auto& id : agents) {
      if (!seen.insert(id).second) continue;
      const fs::path path = agent_context_file_path(id);
      written.push_back(path);
      write_if_changed(path, write_agent_context_file(host, id));
      rows.push_back(id);
    }
    const fs::path index = agents_dir_path() / "INDEX.md";
    written.push_back(index);
    write_if_changed(index, render_context_index(host, rows));
  }
  {
    std::lock_guard lock(cache().mutex);
    cache().filled = true;
    cache().fingerprint = fp;
    cache().written = std::move(written);
  }
  sync_managed_skill_folders(host, agents);
  inject_global_persona(host, agents);
  for (const auto& id : agents) write_persona_rules(host, id);
}

size_t resync_now(const InjectHost& host, std::string_view agent_id) {
  if (common::is_blank(agent_id)) return 0;
  size_t count = 0;
  std::error_code ec;
  fs::create_directories(agents_dir_path(), ec);
  if (!ec &&
      write_if_changed(agent_context_file_path(agent_id), write_agent_context_file(host, agent_id)))
    ++count;
  const std::vector<std::string> one{std::string(agent_id)};
  count += sync_managed_skill_folders(host, one);
  count += inject_global_persona(host, one);
  count += write_persona_rules(host, agent_id);
  return count;
}

}  // namespace

// The renders write agents' global instruction files and project rule files, so they
// take their turn on the contract writer like every contract change.
void sync_agent_context(ContractWriter& writer, const std::vector<std::string>& agent_ids,
                        bool whole_detection) {
  writer.run([&] { sync_now(writer.host(), agent_ids, whole_detection); });
}

size_t resync_agent_context(ContractWriter& writer, std::string_view agent_id) {
  return writer.run([&] { return resync_now(writer.host(), agent_id); });
}

void resync_pool_agents(ContractWriter& writer, std::string_view pool_id) {
  writer.run([&] {
    for (const auto& pool : list_pool_views()) {
      if (pool.id != pool_id) continue;
      for (const auto& a : pool.agents) resync_now(writer.host(), a);
      return;
    }
  });
}

}  // namespace palimar::inject

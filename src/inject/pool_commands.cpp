/*
 * Pool changes are stored first, and agents are re-rendered after the store call has succeeded, so
 * a failed change leaves their context alone. The *_and_sync functions keep that order and return
 * typed results; the command functions below call them and turn the results into JSON, passing
 * failures on. Attaching a file and the full project sync have no typed twin and do their own work
 * here. No state is kept between calls: the ContractWriter, and through it the host, comes from
 * the caller.
 */
#include "inject/pool_commands.h"

#include <algorithm>

#include "inject/context_sync.h"
#include "inject/contract_ops.h"
#include "inject/contract_writer.h"
#include "inject/files.h"
#include "inject/host.h"

namespace palimar::inject {

// Takes no writer and re-renders nothing: creation passes no agents, and assign_pool_and_sync does
// the rendering once an agent joins.
Result<PersonaPoolView> create_pool_for_device(const std::string& name) {
  return create_pool(name);
}

Result<PersonaPoolView> rename_pool_and_sync(ContractWriter& writer, const std::string& pool_id,
                                             const std::string& name) {
  // The resync runs after the rename so that the agents are rendered with the new name; on failure
  // it is skipped and the error goes back in v.
  auto v = rename_pool(pool_id, name);
  if (v.ok()) resync_pool_agents(writer, pool_id);
  return v;
}

Status delete_pool_and_sync(ContractWriter& writer, const std::string& pool_id) {
  // The member list must be copied before the deletion, because afterwards the pool can no longer
  // be looked up. An unknown id leaves it empty, and delete_pool decides the answer.
  std::vector<std::string> members;
  for (const auto& p : list_pool_views())
    if (p.id == pool_id) {
      members = p.agents;
      break;
    }
  if (auto st = delete_pool(pool_id); !st.ok()) return st;
  // Works from the saved list, one agent at a time, since the pool that tied them together is gone
  // by now.
  for (const auto& a : members) resync_agent_context(writer, a);
  start_contract_refresh(writer);
  return {};
}

Result<std::vector<PersonaPoolView>> assign_pool_and_sync(
    ContractWriter& writer, const std::string& agent_id,
    const std::optional<std::string>& pool_id) {
  // Converts the optional without losing the difference between no pool (nullopt) and an empty id.
  // The view borrows from pool_id, which outlives the call.
  std::optional<std::string_view> pid;
  if (pool_id) pid = *pool_id;
  auto views = assign_agent_pool(writer.host(), agent_id, pid);
  if (!views) return views;
  resync_agent_context(writer, agent_id);
  start_contract_refresh(writer);
  return views;
}

Result<std::string> read_pool_persona_for_device(const std::string& pool_id,
                                                 const std::string& name) {
  return load_pool_persona(pool_id, name);
}

Result<PersonaFileEntry> save_pool_persona_and_sync(ContractWriter& writer,
                                                    const std::string& pool_id,
                                                    const std::string& name,
                                                    const std::string& content,
                                                    const std::optional<std::string>& base) {
  // As with the pool id above, a missing base stays nullopt instead of becoming an empty string.
  std::optional<std::string_view> b;
  if (base) b = *base;
  auto e = save_pool_persona_file(pool_id, name, content, b);
  if (e.ok()) resync_pool_agents(writer, pool_id);
  return e;
}

Status delete_pool_persona_and_sync(ContractWriter& writer, const std::string& pool_id,
                                    const std::string& name) {
  if (auto st = delete_pool_persona_file(pool_id, name); !st.ok()) return st;
  resync_pool_agents(writer, pool_id);
  // Deleting a persona file also starts a contract refresh, a step that saving one leaves out.
  start_contract_refresh(writer);
  return {};
}

Result<OrderedJson> list_persona_pools() { return pool_views_to_value(list_pool_views()); }

Result<OrderedJson> create_persona_pool(const std::string& name) {
  auto v = create_pool_for_device(name);
  if (!v.ok()) return v.failure();
  return pool_view_to_value(*v);
}

Result<OrderedJson> rename_persona_pool(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& name) {
  auto v = rename_pool_and_sync(writer, pool_id, name);
  if (!v.ok()) return v.failure();
  return pool_view_to_value(*v);
}

Result<OrderedJson> delete_persona_pool(ContractWriter& writer, const std::string& pool_id) {
  if (auto st = delete_pool_and_sync(writer, pool_id); !st.ok()) return st.failure();
  // JSON null stands for success where there is no record to return.
  return OrderedJson(nullptr);
}

Result<OrderedJson> assign_persona_pool(ContractWriter& writer, const std::string& agent_id,
                                        const std::optional<std::string>& pool_id) {
  auto views = assign_pool_and_sync(writer, agent_id, pool_id);
  PALIMAR_TRY(views);
  return pool_views_to_value(*views);
}

Result<OrderedJson> sync_persona_projects(ContractWriter& writer) {
  return writer.run([&writer]() -> Result<OrderedJson> {
    // An agent listed in several pools is taken once: pools [a, b] and [b, c] give a, b, c, so b
    // is rendered and counted a single time.
    std::vector<std::string> agents;
    for (const auto& p : load_persona_pools())
      for (const auto& a : p.agents)
        if (std::find(agents.begin(), agents.end(), a) == agents.end()) agents.push_back(a);
    // The answer is one sum over both passes: what the agent resyncs report, then what the
    // refreshed projects report. Container projects are skipped in the second pass.
    uint64_t total = 0;
    for (const auto& a : agents) total += resync_agent_context(writer, a);
    for (const auto& p : load_projects(writer.host()))
      if (!is_container_project(writer.host(), p)) total += refresh_project_contracts(writer, p);
    return OrderedJson(total);
  });
}

Result<OrderedJson> read_pool_persona(const std::string& pool_id, const std::string& name) {
  auto t = read_pool_persona_for_device(pool_id, name);
  if (!t.ok()) return t.failure();
  return OrderedJson(*t);
}

Result<OrderedJson> save_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                      const std::string& name, const std::string& content,
                                      const std::optional<std::string>& base) {
  auto e = save_pool_persona_and_sync(writer, pool_id, name, content, base);
  if (!e.ok()) return e.failure();
  return file_entry_to_value(*e);
}

Result<OrderedJson> delete_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& name) {
  if (auto st = delete_pool_persona_and_sync(writer, pool_id, name); !st.ok())
    return st.failure();
  return OrderedJson(nullptr);
}

Result<OrderedJson> attach_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& source) {
  // The pool must exist before its id is used in a path; otherwise create_directories below would
  // make a folder for a pool nobody created.
  const auto pools = load_persona_pools();
  if (std::none_of(pools.begin(), pools.end(),
                   [&](const PersonaPool& p) { return p.id == pool_id; }))
    return make_error("人设池不存在");
  const fs::path src(source);
  std::error_code ec;
  // The error_code overload keeps a bad path from throwing. A missing file and a folder get the
  // same answer.
  const auto st = fs::status(src, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return make_error("附件不存在");
  const auto size = fs::file_size(src, ec);
  if (ec) return make_error(ec.message());
  // The limit itself is allowed: a file of exactly kMaxAttachmentBytes passes, one byte more is
  // refused before anything is copied.
  if (size > kMaxAttachmentBytes) return make_error("附件超过 20MB 限制");
  if (file_name_text(src).empty()) return make_error("附件文件名无效");
  const fs::path assets = pool_dir_path(pool_id) / "assets";
  fs::create_directories(assets, ec);
  if (ec) return make_error("创建附件目录失败：" + ec.message());
  auto entry = copy_attachment(src, assets);
  if (!entry.ok()) return entry.failure();
  // Runs after the copy so that the agents are rendered with the new file already in the assets
  // folder.
  resync_pool_agents(writer, pool_id);
  return file_entry_to_value(*entry);
}

}  // namespace palimar::inject

#include "inject/contract_commands.h"

#include <algorithm>

#include "inject/contract_ops.h"
#include "inject/contract_writer.h"
#include "inject/persona_rules.h"
#include "inject/user_files.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

Result<OrderedJson> inject_contract_now(ContractWriter& writer, const std::string& project_id,
                                        const std::vector<std::string>& agent_ids, bool force) {
  if (!writer.host().manage_allowed())
    return make_error("权限未授予：管理项目与账本。请在设置中开启「管理项目与账本」后重试。");
  auto project = find_project(writer.host(), project_id);
  if (!project) return make_error("项目不存在");
  if (is_container_project(writer.host(), *project))
    return make_error(
        "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。");
  auto records = inject_project_contracts(writer, *project, agent_ids, force);
  if (!records.ok()) return records.failure();
  auto saved =
      writer.host().update_project_agents(project_id, [&](std::vector<std::string>& agents) {
        for (const auto& id : agent_ids)
          if (std::find(agents.begin(), agents.end(), id) == agents.end()) agents.push_back(id);
      });
  if (!saved.ok()) return saved.failure();
  OrderedJson arr = OrderedJson::array();
  for (const auto& r : *records) arr.push_back(injection_record_to_json(r));
  return arr;
}

Result<OrderedJson> remove_contract_now(ContractWriter& writer, const std::string& project_id,
                                        const std::string& agent_id) {
  auto project = find_project(writer.host(), project_id);
  if (!project) return make_error("项目不存在");
  auto record = remove_agent_contract(writer, *project, agent_id);
  if (!record.ok()) return record.failure();
  auto saved = writer.host().update_project_agents(
      project_id, [&](std::vector<std::string>& agents) { std::erase(agents, agent_id); });
  if (!saved.ok()) return saved.failure();
  std::vector<std::string> folders;
  for (const auto& p : list_agent_profiles(writer.host()))
    for (const auto& f : p.project_rules)
      if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  const std::string base = "palimar-persona-" + store::sanitize_file_name(agent_id);
  for (const auto& f : folders) {
    remove_persona_rule_file(project->path, f + "/" + base + ".md");
    remove_persona_rule_file(project->path, f + "/" + base + ".mdc");
  }
  return injection_record_to_json(*record);
}

Result<OrderedJson> remove_all_contracts_now(ContractWriter& writer,
                                             const std::string& project_id) {
  auto project = find_project(writer.host(), project_id);
  if (!project) return make_error("项目不存在");
  int64_t count = 0;
  for (const auto& id : project->agents)
    if (remove_agent_contract(writer, *project, id).ok()) ++count;
  auto saved = writer.host().update_project_agents(
      project_id, [](std::vector<std::string>& agents) { agents.clear(); });
  if (!saved.ok()) return saved.failure();
  remove_project_persona_rules(writer.host(), *project);
  return OrderedJson(count);
}

}  // namespace

// Each command is one turn of the contract writer, so a refresh cannot slip in between
// its file changes and its update of the project's agents.
Result<OrderedJson> inject_contract(ContractWriter& writer, const std::string& project_id,
                                    const std::vector<std::string>& agent_ids, bool force) {
  return writer.run([&] { return inject_contract_now(writer, project_id, agent_ids, force); });
}

Result<OrderedJson> remove_contract(ContractWriter& writer, const std::string& project_id,
                                    const std::string& agent_id) {
  return writer.run([&] { return remove_contract_now(writer, project_id, agent_id); });
}

Result<OrderedJson> remove_all_contracts(ContractWriter& writer, const std::string& project_id) {
  return writer.run([&] { return remove_all_contracts_now(writer, project_id); });
}

Result<OrderedJson> get_contract_template(const std::optional<std::string>& project_name) {
  return OrderedJson(render_contract(project_name.value_or("你的项目"), universal_target()));
}

}  // namespace palimar::inject

// Commands of agent instruction injection: contracts, skills, personas and their pools.
#include "app/builtin_handlers.h"
#include "inject/contract_commands.h"
#include "inject/host.h"
#include "inject/persona_library.h"
#include "inject/pool_commands.h"
#include "inject/skill_commands.h"
#include "inject/task_personas.h"

namespace palimar::app {

void register_inject_handlers(HandlerRegistry& r, inject::ContractWriter& writer) {
  using namespace inject;
  r.add("inject_contract",
        [&writer](const CommandContext&, std::string project_id, std::vector<std::string> agent_ids,
                  bool force) { return inject_contract(writer, project_id, agent_ids, force); });
  r.add("remove_contract",
        [&writer](const CommandContext&, std::string project_id, std::string agent_id) {
          return remove_contract(writer, project_id, agent_id);
        });
  r.add("remove_all_contracts", [&writer](const CommandContext&, std::string project_id) {
    return remove_all_contracts(writer, project_id);
  });
  r.add("get_contract_template",
        [](const CommandContext&, std::optional<std::string> project_name) {
          return get_contract_template(project_name);
        });

  r.add("list_skills", [](const CommandContext&) { return list_skills(); });
  r.add("read_skill", [](const CommandContext&, std::string id) { return read_skill(id); });
  r.add("save_skill",
        [&writer](const CommandContext&, SkillView skill) { return save_skill(writer, skill); });
  r.add("delete_skill",
        [&writer](const CommandContext&, std::string id) { return delete_skill(writer, id); });
  r.add("assign_skill_agent",
        [&writer](const CommandContext&, std::string id, std::string agent_id, bool attached) {
          return assign_skill_agent(writer, id, agent_id, attached);
        });
  r.add("attach_skill_file", [&writer](const CommandContext&, std::string id, std::string path) {
    return attach_skill_file(writer, id, path);
  });
  r.add("remove_skill_file", [&writer](const CommandContext&, std::string id, std::string name) {
    return remove_skill_file(writer, id, name);
  });

  r.add("list_persona_pools", [](const CommandContext&) { return list_persona_pools(); });
  r.add("create_persona_pool",
        [](const CommandContext&, std::string name) { return create_persona_pool(name); });
  r.add("rename_persona_pool",
        [&writer](const CommandContext&, std::string pool_id, std::string name) {
          return rename_persona_pool(writer, pool_id, name);
        });
  r.add("delete_persona_pool", [&writer](const CommandContext&, std::string pool_id) {
    return delete_persona_pool(writer, pool_id);
  });
  r.add("assign_persona_pool",
        [&writer](const CommandContext&, std::string agent_id, std::optional<std::string> pool_id) {
          return assign_persona_pool(writer, agent_id, pool_id);
        });
  r.add("sync_persona_projects",
        [&writer](const CommandContext&) { return sync_persona_projects(writer); });
  r.add("read_pool_persona", [](const CommandContext&, std::string pool_id, std::string name) {
    return read_pool_persona(pool_id, name);
  });
  r.add("save_pool_persona", [&writer](const CommandContext&, std::string pool_id, std::string name,
                                       std::string content, std::optional<std::string> base) {
    return save_pool_persona(writer, pool_id, name, content, base);
  });
  r.add("delete_pool_persona",
        [&writer](const CommandContext&, std::string pool_id, std::string name) {
          return delete_pool_persona(writer, pool_id, name);
        });
  r.add("attach_pool_persona",
        [&writer](const CommandContext&, std::string pool_id, std::string source) {
          return attach_pool_persona(writer, pool_id, source);
        });

  r.add("get_task_persona",
        [](const CommandContext&, std::string todo_id) { return get_task_persona(todo_id); });
  r.add("save_task_persona", [](const CommandContext&, std::string todo_id, TaskPersona persona) {
    return save_task_persona(todo_id, persona);
  });

  r.add("list_personas", [](const CommandContext&) { return list_personas(); });
  r.add("read_persona", [](const CommandContext&, std::string name) { return read_persona(name); });
  r.add("save_persona", [](const CommandContext&, std::string name, std::string content) {
    return save_persona(name, content);
  });
  r.add("delete_persona",
        [](const CommandContext&, std::string name) { return delete_persona(name); });
  r.add("attach_persona",
        [](const CommandContext&, std::string source) { return attach_persona(source); });
}

}  // namespace palimar::app

#pragma once
// The seven skill commands, and the three operations that pair a skill change with the
// re-render of the agents it touches (shared with the phone's routes).

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "inject/contract_writer.h"
#include "inject/skill_library.h"

namespace palimar::inject {

Result<SkillView> save_skill_and_sync(ContractWriter& writer, const SkillView& skill);
Status delete_skill_and_sync(ContractWriter& writer, const std::string& id);
Result<SkillView> assign_skill_and_sync(ContractWriter& writer, const std::string& id,
                                        const std::string& agent_id, bool attached);

Result<OrderedJson> list_skills();
Result<OrderedJson> read_skill(const std::string& id);
Result<OrderedJson> save_skill(ContractWriter& writer, const SkillView& skill);
Result<OrderedJson> delete_skill(ContractWriter& writer, const std::string& id);
Result<OrderedJson> assign_skill_agent(ContractWriter& writer, const std::string& id,
                                       const std::string& agent_id, bool attached);
Result<OrderedJson> attach_skill_file(ContractWriter& writer, const std::string& id,
                                      const std::string& path);
Result<OrderedJson> remove_skill_file(ContractWriter& writer, const std::string& id,
                                      const std::string& name);

// The dashboard snapshot's `skills` value.
OrderedJson skills_snapshot_value();

}  // namespace palimar::inject

#pragma once
// The four contract commands of the page. Replies are JSON values; records keep their
// field order.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "inject/contract_writer.h"

namespace palimar::inject {

// Array of InjectionRecord.
Result<OrderedJson> inject_contract(ContractWriter& writer, const std::string& project_id,
                                    const std::vector<std::string>& agent_ids, bool force);
// One InjectionRecord.
Result<OrderedJson> remove_contract(ContractWriter& writer, const std::string& project_id,
                                    const std::string& agent_id);
// The number of agents whose contract was removed.
Result<OrderedJson> remove_all_contracts(ContractWriter& writer, const std::string& project_id);
// The rendered text for the name, or for "你的项目".
Result<OrderedJson> get_contract_template(const std::optional<std::string>& project_name);

}  // namespace palimar::inject

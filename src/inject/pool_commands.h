/*
 * Declares the pool operations in two layers: typed functions for callers that want the structs,
 * then commands that answer JSON and mostly wrap them. A ContractWriter parameter marks the
 * functions that re-render agents; those without one just read, or create a pool that has no
 * agents yet. Failures come back in the Result or Status, and a failed store change causes no
 * re-render.
 */
#pragma once
// The ten persona pool commands, and the operations that pair a pool change with the
// re-render of the agents it touches (shared with the phone's routes).

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "inject/contract_writer.h"
#include "inject/persona_pools.h"

namespace palimar::inject {

Result<PersonaPoolView> create_pool_for_device(const std::string& name);
Result<PersonaPoolView> rename_pool_and_sync(ContractWriter& writer, const std::string& pool_id,
                                             const std::string& name);
// Re-renders the agents that were members before the deletion, then starts a contract refresh.
Status delete_pool_and_sync(ContractWriter& writer, const std::string& pool_id);
// A pool_id of nullopt is passed on as "no pool", which is not the same as an empty string.
// Answers the list of pool views, not just the one that changed.
Result<std::vector<PersonaPoolView>> assign_pool_and_sync(
    ContractWriter& writer, const std::string& agent_id, const std::optional<std::string>& pool_id);
Result<std::string> read_pool_persona_for_device(const std::string& pool_id,
                                                 const std::string& name);
Result<PersonaFileEntry> save_pool_persona_and_sync(ContractWriter& writer,
                                                    const std::string& pool_id,
                                                    const std::string& name,
                                                    const std::string& content,
                                                    const std::optional<std::string>& base);
Status delete_pool_persona_and_sync(ContractWriter& writer, const std::string& pool_id,
                                    const std::string& name);

Result<OrderedJson> list_persona_pools();
Result<OrderedJson> create_persona_pool(const std::string& name);
Result<OrderedJson> rename_persona_pool(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& name);
// Answers JSON null on success, as delete_pool_persona does.
Result<OrderedJson> delete_persona_pool(ContractWriter& writer, const std::string& pool_id);
Result<OrderedJson> assign_persona_pool(ContractWriter& writer, const std::string& agent_id,
                                        const std::optional<std::string>& pool_id);
// Answers a number: the summed counts of the agent resyncs and the project refreshes.
Result<OrderedJson> sync_persona_projects(ContractWriter& writer);
Result<OrderedJson> read_pool_persona(const std::string& pool_id, const std::string& name);
Result<OrderedJson> save_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                      const std::string& name, const std::string& content,
                                      const std::optional<std::string>& base);
Result<OrderedJson> delete_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& name);
// The source must be an existing file, not a folder, within kMaxAttachmentBytes, and the pool must
// already exist.
Result<OrderedJson> attach_pool_persona(ContractWriter& writer, const std::string& pool_id,
                                        const std::string& source);

}  // namespace palimar::inject

#pragma once
// The per-agent context files agents/<id>.md and their index agents/INDEX.md, and the
// one renderer that drives every per-agent injection in a fixed order: context files,
// managed skill folders, global persona blocks, persona rule files. A render cache keyed
// by a fingerprint of the inputs keeps the periodic pass from touching unchanged files.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inject/contract_writer.h"

namespace palimar::inject {

// Never fails. Callers: start-up (empty list), the sync job (installed agents and
// "__universal__"), contract injection and refresh. With `whole_detection` the ids are
// every agent a detection found (the sync job): a context file this sync wrote for an
// agent that neither they, a pool, a profile nor a project names any more is moved to the
// backups. A list without any detected agent (start-up, a detection that failed) keeps
// every file.
void sync_agent_context(ContractWriter& writer, const std::vector<std::string>& agent_ids,
                        bool whole_detection = false);
// Renders one agent at once, bypassing the cache; answers the files written.
size_t resync_agent_context(ContractWriter& writer, std::string_view agent_id);
void resync_pool_agents(ContractWriter& writer, std::string_view pool_id);
std::string write_agent_context_file(const InjectHost& host, std::string_view agent_id);
void walk_context_tree(const std::filesystem::path& folder, int depth,
                       std::vector<std::filesystem::path>& out);
// The index text for the given ids (rows in order).
std::string render_context_index(const InjectHost& host, const std::vector<std::string>& agent_ids);
// Empties the render cache (tests, and callers that know inputs changed).
void reset_context_render_cache();

}  // namespace palimar::inject

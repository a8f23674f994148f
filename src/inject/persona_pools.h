#pragma once
// Persona pools: named groups of agents sharing persona documents. personas/pools.json
// records the pools and their members; personas/pools/<dir>/ holds each pool's documents,
// its assets folder and one private memory file per member. Nothing here re-renders;
// callers do that after a change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "inject/host.h"

namespace palimar::inject {

namespace fs = std::filesystem;

struct PersonaPool {
  std::string id;
  std::string name;
  std::vector<std::string> agents;
};

struct PersonaFileEntry {
  std::string name;
  std::string path;
  uint64_t size = 0;
  std::string modified;
  std::string kind;  // "persona" or "attachment"
};

struct PersonaPoolView {
  std::string id;
  std::string name;
  std::vector<std::string> agents;
  std::string dir;
  std::vector<PersonaFileEntry> files;
};

struct PoolDocuments {
  std::string pool_name;
  std::vector<std::string> persona_docs;
  std::vector<std::string> own_memory;
  std::vector<std::string> shared_memory;
  std::vector<std::string> attachments;
};

inline constexpr uint64_t kMaxAttachmentBytes = 20971520;

OrderedJson file_entry_to_value(const PersonaFileEntry& entry);
OrderedJson file_entries_to_value(const std::vector<PersonaFileEntry>& entries);
OrderedJson pool_view_to_value(const PersonaPoolView& view);
OrderedJson pool_views_to_value(const std::vector<PersonaPoolView>& views);

fs::path pools_file_path();
// Empty when the file is missing or cannot be parsed.
std::vector<PersonaPool> load_persona_pools();
// A pools.json that cannot be parsed is set aside before it is replaced; one that cannot
// be read is left as it is and the save refused.
Status save_persona_pools(const std::vector<PersonaPool>& pools);

std::string agent_slug(std::string_view agent_id);
fs::path pool_dir_path(std::string_view pool_id);
PersonaFileEntry file_entry_for_path(const fs::path& path, std::string_view kind);
std::vector<PersonaFileEntry> list_pool_files(const fs::path& dir);
// The last path component, or "文件名无效".
Result<std::string> check_plain_file_name(std::string_view name);
PersonaPoolView build_pool_view(const PersonaPool& pool);
std::vector<PersonaPoolView> list_pool_views();
std::vector<PoolDocuments> gather_pool_documents(const std::vector<PersonaPool>& pools,
                                                 std::string_view agent_id);

Result<std::string> validate_pool_name(std::string_view name);
Result<PersonaPoolView> create_pool(std::string_view name);
Result<PersonaPoolView> rename_pool(std::string_view pool_id, std::string_view name);
Status delete_pool(std::string_view pool_id);
// Moves the agent's membership and its memory file. A move that would merge memory
// files one of which cannot be read as text is refused with nothing changed; so is a
// pools.json that cannot be read. Answers every pool's view after the change.
Result<std::vector<PersonaPoolView>> assign_agent_pool(const InjectHost& host,
                                                       std::string_view agent_id,
                                                       std::optional<std::string_view> pool_id);
Result<std::string> load_pool_persona(std::string_view pool_id, std::string_view name);
Result<PersonaFileEntry> save_pool_persona_file(std::string_view pool_id, std::string_view name,
                                                std::string_view content,
                                                std::optional<std::string_view> base);
Status delete_pool_persona_file(std::string_view pool_id, std::string_view name);

// The own-memory template of an agent.
std::string memory_template(std::string_view display_name);

// Copies a file into `assets` under its own name, or "<stem>-<time><ext>" (then a numeric
// suffix) when that is taken. Shared by the pool and the global persona library.
Result<PersonaFileEntry> copy_attachment(const fs::path& source, const fs::path& assets_dir);

}  // namespace palimar::inject

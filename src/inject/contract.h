#pragma once
// The ledger contract: the managed Markdown block that tells an agent how to record its
// work in the ledger. Its exact text and markers, where it is found in a file, which files
// of a project carry it for each agent, and how one file's state is judged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "inject/host.h"

namespace palimar::inject {

inline constexpr std::string_view kContractStart = "<!-- ostrand:contract v5 -->";
inline constexpr std::string_view kContractEnd = "<!-- /ostrand:contract -->";
inline constexpr std::string_view kContractPrefix = "<!-- ostrand:contract";
// Blocks of older versions had no end marker and closed with this sentence.
inline constexpr std::string_view kContractOldClosing =
    "没有实质性产出时不要写记录，不要编造未发生的操作。";
inline constexpr std::string_view kUniversalAgent = "__universal__";

struct ContractTarget {
  std::string agent_id;
  std::string agent_name;
  std::string file;  // project-relative, "/" separators
  bool front_matter = false;
};

struct ContractFileState {
  std::string agent_id;
  std::string agent_name;
  std::string file;  // full path
  bool exists = false;
  bool injected = false;
  bool outdated = false;
  // A start marker without its end: injection, upgrade and removal leave the file alone.
  bool unpaired = false;
};
OrderedJson contract_file_state_to_json(const ContractFileState& state);

// The whole text for one target, front matter included for a ".mdc" target. Names are
// JSON-escaped where they stand inside the JSON example line.
std::string render_contract(std::string_view project_name, const ContractTarget& target);

struct BlockSpan {
  size_t start = 0;
  size_t end = 0;  // exclusive
};
// Every block of a text, in order. Markers count only at the start of a line. A block ends
// at the first end marker before the next start marker, or else after the closing
// sentence of older versions. An end marker outside any block is the user's text. When a
// start marker has neither before the next start (or the end of the text), the markers
// do not pair up: `paired` is false and no span can be trusted to hold only our text.
struct ContractScan {
  std::vector<BlockSpan> blocks;
  bool paired = true;
};
ContractScan scan_contract_blocks(std::string_view text);
// The first block, when the text holds one and its markers pair up.
std::optional<BlockSpan> find_contract_block(std::string_view text);
inline constexpr std::string_view kUnpairedMarkers = "契约标记不完整，已跳过（原文件未改动）";
// The current start marker stands at the start of a line somewhere in the text.
bool has_current_contract(std::string_view text);

std::vector<ContractTarget> contract_targets_for_agent(const InjectHost& host,
                                                       std::string_view agent_id);
ContractTarget universal_target();

std::filesystem::path project_file_path(std::string_view project_dir,
                                        std::string_view relative_file);

ContractFileState file_contract_state(std::string_view project_dir, const ContractTarget& target);

// At most one state per agent of the project, the first agent reaching a shared file
// being the one reported.
std::vector<ContractFileState> project_contract_status(const InjectHost& host,
                                                       const InjectProject& project);
// The same as a JSON array, for the snapshot's "injected" key of a project row.
OrderedJson project_contract_status_value(const InjectHost& host, const InjectProject& project);

}  // namespace palimar::inject

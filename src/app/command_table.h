#pragma once
// The commands the page can call, as data: each name with its arguments (key, kind,
// optional), the kind of its answer, how it runs and which windows may call it.
// The dispatcher applies its common rules to every row; handlers are registered apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace palimar::app {

enum class ArgKind : uint8_t {
  Text,
  Boolean,
  Count,       // unsigned 64-bit
  SmallCount,  // unsigned 32-bit
  Port,        // unsigned 16-bit
  Integer,     // signed 64-bit
  Number,      // 64-bit floating point
  TextList,
  ConfigRecord,
  LedgerEntryRecord,
  SkillViewRecord,
  TaskPersonaRecord,
  AssistantMessageList,
  AttachmentList,
};

enum class AnswerKind : uint8_t {
  Null,
  Boolean,
  Count,
  Text,
  TextList,
  Record,
  RecordList,
  RecordOrNull
};

enum class RunMode : uint8_t {
  Caller,    // on the thread that delivered the call
  Task,      // a task on the async run time's workers
  TaskPool,  // a task whose work runs on the blocking pool, beside any other
  // On the blocking pool, one call at a time per lane in the order of the calls: a write
  // of a shared file keeps the order the page gave it, and waits only for writes of the
  // same resource.
  TaskLane,
};

// The resource a lane serializes. A keyed lane is one lane per value of the row's key
// argument (one project, one todo, one proposal).
enum class Lane : uint8_t {
  None,
  Ledger,       // ledger.jsonl and the attachments its entries hold
  Todos,        // todos.json and the task personas
  Projects,     // projects.json
  Config,       // config.json
  Permissions,  // permissions.json
  Project,      // keyed by projectId: the project's brief, guard and instruction files
  Todo,         // keyed by todoId: one todo's hand-over to its agent
  Proposal,     // keyed by proposalId: one proposal's decision and its commit
  Proposals,    // the decision files of all proposals at once
  Personas,     // the persona library and its pools
  Skills,       // the skill library
  Backups,      // the instruction-file backups
  Autostart,    // the autostart entry
  DataAccess,   // the data directory's permissions
  Logs,         // the front-end error log
  Github,       // github.json and its token
  Gateway,      // the gateway and the base-URL takeover of the agents' settings
  AgentGuard,   // the guard hook in the agent's own settings
  Companion,    // the phone server
  SshRelay,     // the SSH tunnel
  RemoteRelay,  // the WebSocket relay
  Firewall,     // the firewall rule: one pkexec prompt at a time, shared with nothing
  Assistant,    // the assistant's key
  Cleanup,      // the clean-up of build artifacts in the projects' folders
};

struct ArgumentRow {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  bool optional = false;
};

inline constexpr size_t kMaxCommandArgs = 6;

struct CommandRow {
  std::string_view name;
  std::array<ArgumentRow, kMaxCommandArgs> arg_storage{};
  uint8_t arg_count = 0;
  AnswerKind answer = AnswerKind::Null;
  // The record the answer is, or is a list of, as the page's types.ts names it; empty for
  // plain answers.
  std::string_view answer_type;
  RunMode mode = RunMode::Caller;
  // For TaskLane rows: the lane, and for keyed lanes the text argument that keys it.
  Lane lane = Lane::None;
  std::string_view lane_key;
  // Calls from any window but "main" are refused after the arguments are read.
  bool main_window_only = false;
  // The handler is given the calling window's label.
  bool takes_window = false;
  // The module folder that owns the handler's behaviour.
  std::string_view owner;

  std::span<const ArgumentRow> args() const { return {arg_storage.data(), arg_count}; }
};

// Every command, in a fixed order.
std::span<const CommandRow> all_commands();

// Exact, byte-for-byte match; nullptr for any other name.
const CommandRow* find_command(std::string_view name);

std::string_view arg_kind_name(ArgKind kind);
// The record a record argument (or each item of a record list) is read as, as the page's
// types.ts names it; empty for the plain kinds.
std::string_view arg_record(ArgKind kind);
std::string_view lane_name(Lane lane);

}  // namespace palimar::app

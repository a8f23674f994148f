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
  TaskPool,  // a task whose work runs on the blocking pool
  // On the blocking pool, one call at a time in the order of the calls: the commands that
  // rewrite shared files (the ledger, the registry, instruction files, the libraries) and
  // start or stop programs keep the order they had on the window's thread.
  TaskSerial,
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
  // The record type named by the answer, empty for plain answers.
  std::string_view answer_type;
  RunMode mode = RunMode::Caller;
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

}  // namespace palimar::app

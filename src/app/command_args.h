#pragma once
// Reading a command's arguments from the call's body, kind by kind, in the order of
// its row. The first argument that cannot be read ends the reading with
// "invalid args `<key>` for command `<name>`: <cause>".

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/command_call.h"
#include "app/command_table.h"
#include "assistant/assistant_message.h"
#include "common/result.h"
#include "inject/skill_view.h"
#include "inject/task_persona.h"
#include "store/config.h"
#include "store/ledger_entry.h"

namespace palimar::app {

// One converted argument; monostate is an absent optional argument. The alternatives
// follow ArgKind after the monostate, one per kind.
using ArgValue = std::variant<std::monostate,
                              std::string,                               // Text
                              bool,                                      // Boolean
                              uint64_t,                                  // Count
                              uint32_t,                                  // SmallCount
                              uint16_t,                                  // Port
                              int64_t,                                   // Integer
                              double,                                    // Number
                              std::vector<std::string>,                  // TextList
                              store::ConfigPatch,                        // ConfigRecord
                              store::LedgerEntry,                        // LedgerEntryRecord
                              inject::SkillView,                         // SkillViewRecord
                              inject::TaskPersona,                       // TaskPersonaRecord
                              std::vector<assistant::AssistantMessage>,  // AssistantMessageList
                              std::vector<store::Attachment>>;           // AttachmentList

using ArgList = std::vector<ArgValue>;

// The variant index that holds a value of this kind.
constexpr size_t arg_value_index(ArgKind kind) { return static_cast<size_t>(kind) + 1; }

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause);
std::string missing_key_cause(std::string_view command, std::string_view key);
std::string bytes_payload_cause(std::string_view command, std::string_view key);

// Converts one JSON value of the given kind; the error is the reader's cause.
Result<ArgValue> convert_argument(ArgKind kind, const Json& value);

// Every argument of the command, or the invalid-args text of the first bad one.
// A JSON body that is not an object has no keys.
Result<ArgList> read_arguments(const CommandRow& command_row, const ArgBody& body);

}  // namespace palimar::app

// Writes the command table for the page:
//   command_list <out.json> [<out.ts>]
// The JSON holds one record per command, in table order: its name, its arguments (key,
// kind, TypeScript type, whether optional) in the order they are read, its answer (the
// TypeScript type and the record it names), how it runs (and on which lane) and whether
// only the main window may call it. The TypeScript module declares the same commands as
// types for the page's client, so an answer that changes shape here fails the page's
// type check instead of a page at run time.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "common/file_io.h"
#include "common/json.h"

namespace {

using palimar::OrderedJson;
using palimar::app::AnswerKind;
using palimar::app::arg_record;
using palimar::app::ArgKind;
using palimar::app::CommandRow;
using palimar::app::RunMode;

std::string_view mode_name(RunMode mode) {
  switch (mode) {
    case RunMode::Caller:
      return "caller";
    case RunMode::Task:
      return "task";
    case RunMode::TaskPool:
      return "task, pool";
    case RunMode::TaskLane:
      return "task, lane";
  }
  return "?";
}

std::string arg_type(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "string";
    case ArgKind::Boolean:
      return "boolean";
    case ArgKind::Count:
    case ArgKind::SmallCount:
    case ArgKind::Port:
    case ArgKind::Integer:
    case ArgKind::Number:
      return "number";
    case ArgKind::TextList:
      return "string[]";
    // The settings reader applies only the keys it is given.
    case ArgKind::ConfigRecord:
      return "Partial<Config>";
    case ArgKind::LedgerEntryRecord:
    case ArgKind::SkillViewRecord:
    case ArgKind::TaskPersonaRecord:
      return std::string(arg_record(kind));
    case ArgKind::AssistantMessageList:
    case ArgKind::AttachmentList:
      return std::string(arg_record(kind)) + "[]";
  }
  return "never";
}

std::string answer_type(const CommandRow& row) {
  const std::string record(row.answer_type);
  switch (row.answer) {
    case AnswerKind::Null:
      return "null";
    case AnswerKind::Boolean:
      return "boolean";
    case AnswerKind::Count:
      return "number";
    case AnswerKind::Text:
      return "string";
    case AnswerKind::TextList:
      return "string[]";
    case AnswerKind::Record:
      return record;
    case AnswerKind::RecordList:
      return record + "[]";
    case AnswerKind::RecordOrNull:
      return record + " | null";
  }
  return "never";
}

OrderedJson command_list() {
  OrderedJson commands = OrderedJson::array();
  for (const CommandRow& row : palimar::app::all_commands()) {
    OrderedJson args = OrderedJson::array();
    for (const palimar::app::ArgumentRow& arg : row.args()) {
      args.push_back({{"key", arg.key},
                      {"kind", palimar::app::arg_kind_name(arg.kind)},
                      {"type", arg_type(arg.kind)},
                      {"record", arg_record(arg.kind)},
                      {"optional", arg.optional}});
    }
    commands.push_back({{"name", row.name},
                        {"args", std::move(args)},
                        {"answer", answer_type(row)},
                        {"answerRecord", row.answer_type},
                        {"mode", mode_name(row.mode)},
                        {"lane", palimar::app::lane_name(row.lane)},
                        {"mainWindowOnly", row.main_window_only}});
  }
  return OrderedJson{{"commands", std::move(commands)}};
}

std::string typescript_module() {
  std::set<std::string_view> records;
  for (const CommandRow& row : palimar::app::all_commands()) {
    if (!row.answer_type.empty()) records.insert(row.answer_type);
    for (const palimar::app::ArgumentRow& arg : row.args())
      if (!arg_record(arg.kind).empty()) records.insert(arg_record(arg.kind));
  }
  std::string out =
      "// Written by the build from the program's command table (tools/command_list); edits "
      "here are lost.\n"
      "// Each command's arguments and answer, as the program reads and writes them.\n\n"
      "import type {\n";
  for (std::string_view record : records) out += "  " + std::string(record) + ",\n";
  out += "} from \"./types\";\n\nexport interface Commands {\n";
  for (const CommandRow& row : palimar::app::all_commands()) {
    out += "  " + std::string(row.name) + ": { args: {";
    // No arguments: an object with no keys ("{}" would take any value but null).
    if (row.args().empty()) out += " [key: string]: never }";
    for (size_t i = 0; i < row.args().size(); ++i) {
      const palimar::app::ArgumentRow& arg = row.args()[i];
      // An optional argument may be left out or sent as null.
      out += " " + std::string(arg.key) + (arg.optional ? "?: " : ": ") + arg_type(arg.kind) +
             (arg.optional ? " | null" : "") + (i + 1 < row.args().size() ? ";" : " }");
    }
    out += "; answer: " + answer_type(row) + " };\n";
  }
  out += "}\n";
  return out;
}

// Unchanged content is not rewritten: the module sits in the page's sources, where every
// build tree of the checkout writes it, and a new time stamp would rebuild the page.
palimar::Status write_if_changed(const char* path, const std::string& text) {
  if (auto old = palimar::common::read_file(path); old && *old == text) return {};
  return palimar::common::write_file_atomic(path, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: command_list <out.json> [<out.ts>]\n");
    return 2;
  }
  palimar::Status written = palimar::common::write_file_atomic(
      argv[1], palimar::common::dump_json_pretty(command_list()) + "\n");
  if (written.ok() && argc == 3) written = write_if_changed(argv[2], typescript_module());
  if (!written.ok()) {
    std::fprintf(stderr, "command_list: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

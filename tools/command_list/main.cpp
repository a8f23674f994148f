// Writes the command table as JSON, for the page's client tests:
//   command_list <out.json>
// One record per command, in table order: its name, its arguments (key, kind, whether
// optional) in the order they are read, how it runs (and on which lane) and whether only the main
// window may call it.
#include <cstdio>
#include <string_view>

#include "app/command_table.h"
#include "common/file_io.h"
#include "common/json.h"

namespace {

using palimar::OrderedJson;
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

OrderedJson command_list() {
  OrderedJson commands = OrderedJson::array();
  for (const palimar::app::CommandRow& row : palimar::app::all_commands()) {
    OrderedJson args = OrderedJson::array();
    for (const palimar::app::ArgumentRow& arg : row.args()) {
      args.push_back({{"key", arg.key},
                      {"kind", palimar::app::arg_kind_name(arg.kind)},
                      {"optional", arg.optional}});
    }
    commands.push_back({{"name", row.name},
                        {"args", std::move(args)},
                        {"mode", mode_name(row.mode)},
                        {"lane", palimar::app::lane_name(row.lane)},
                        {"mainWindowOnly", row.main_window_only}});
  }
  return OrderedJson{{"commands", std::move(commands)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: command_list <out.json>\n");
    return 2;
  }
  const palimar::Status written = palimar::common::write_file_atomic(
      argv[1], palimar::common::dump_json_pretty(command_list()) + "\n");
  if (!written.ok()) {
    std::fprintf(stderr, "command_list: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

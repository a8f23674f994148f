#include "app/dispatcher.h"

#include <malloc.h>

#include <exception>
#include <memory>

#include "app/logs.h"

namespace palimar::app {

namespace {

constexpr size_t kLargeAnswerBytes = size_t{1} << 20;

// The ordinary report of the artifact clean-up, carrying one note and nothing done.
OrderedJson cleanup_refusal_report() {
  OrderedJson report = OrderedJson::object();
  report["removed"] = 0;
  report["freed"] = 0;
  report["notes"] = OrderedJson::array({std::string(kCleanupMainWindowNote)});
  report["items"] = OrderedJson::array();
  return report;
}

}  // namespace

std::string lane_of(const CommandRow& command_row, const ArgBody& body) {
  std::string lane(lane_name(command_row.lane));
  if (command_row.lane_key.empty()) return lane;
  // A call whose key is missing or not text is refused by the argument reader; until
  // then it waits on the lane's common part like any other.
  lane += ':';
  if (const Json* json = std::get_if<Json>(&body); json && json->is_object()) {
    auto it = json->find(command_row.lane_key);
    if (it != json->end() && it->is_string()) lane += it->get_ref<const std::string&>();
  }
  return lane;
}

std::string not_ready_text(std::string_view name) { return "该功能尚未就绪：" + std::string(name); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Status require_main_window(std::string_view label) {
  if (label == "main") return {};
  return make_error(std::string(kMainWindowOnlyText));
}

Dispatcher::Dispatcher(AppHandle& app, const HandlerRegistry& handlers, AsyncRuntime& runtime,
                       std::stop_token stop)
    : app_(app), handlers_(handlers), runtime_(runtime), stop_(std::move(stop)) {}

bool Dispatcher::dispatch(CommandCall&& call) {
  const CommandRow* command_row = find_command(call.name);
  if (!command_row) return false;
  if (command_row->mode == RunMode::Caller) {
    run(*command_row, std::move(call));
  } else if (command_row->mode == RunMode::TaskLane) {
    // Handed in from the calling thread, so the lane keeps the order of the calls.
    const std::string lane = lane_of(*command_row, call.body);
    auto moved = std::make_shared<CommandCall>(std::move(call));
    runtime_.spawn_on_lane(lane,
                           [this, command_row, moved] { run(*command_row, std::move(*moved)); });
  } else {
    // The task holds the call; the shared pointer only makes the closure copyable.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    runtime_.spawn([this, command_row, moved] { run(*command_row, std::move(*moved)); });
  }
  return true;
}

void Dispatcher::run(const CommandRow& command_row, CommandCall call) const {
  if (command_row.takes_window && !call.window) {
    call.answer.send(CommandAnswer::error(std::string(kNotWindowText)));
    return;
  }
  auto args = read_arguments(command_row, call.body);
  if (!args) {
    call.answer.send(CommandAnswer::error(args.error()));
    return;
  }
  if (command_row.main_window_only) {
    if (auto allowed = require_main_window(call.window.value_or(std::string())); !allowed) {
      if (command_row.name == "cleanup_dev_artifacts") {
        call.answer.send(CommandAnswer::value(common::dump_json(cleanup_refusal_report())));
      } else {
        call.answer.send(CommandAnswer::error(allowed.error()));
      }
      return;
    }
  }
  const RawHandler* handler = handlers_.find(command_row.name);
  if (!handler) {
    call.answer.send(CommandAnswer::error(not_ready_text(command_row.name)));
    return;
  }
  if (command_row.mode == RunMode::TaskPool) {
    auto moved_call = std::make_shared<CommandCall>(std::move(call));
    auto moved_args = std::make_shared<ArgList>(std::move(*args));
    runtime_.spawn_blocking([this, &command_row, handler, moved_call, moved_args] {
      answer(command_row, *handler, *moved_call, *moved_args);
    });
    return;
  }
  answer(command_row, *handler, call, *args);
}

void Dispatcher::answer(const CommandRow& command_row, const RawHandler& handler, CommandCall& call,
                        ArgList& args) const {
  CommandContext ctx{app_, command_row, std::nullopt, stop_};
  if (command_row.takes_window) ctx.window = *call.window;
  // A handler that throws still answers once, with what it threw.
  size_t answered_bytes = 0;
  try {
    Answer result = handler(ctx, args);
    if (result) {
      std::string text = common::dump_json(*result);
      answered_bytes = text.size();
      call.answer.send(CommandAnswer::value(std::move(text)));
    } else {
      call.answer.send(CommandAnswer::error(result.error()));
    }
  } catch (const std::exception& e) {
    report_internal_failure(std::string(command_row.name) + ": " + e.what());
    call.answer.send(CommandAnswer::error(std::string("内部错误：") + e.what()));
  } catch (...) {
    report_internal_failure(std::string(command_row.name) + ": 未知 panic 载荷");
    call.answer.send(CommandAnswer::error("内部错误"));
  }
  // A large answer (the snapshot of a long ledger) leaves its tree of values freed in
  // this thread's heap, where glibc keeps it; it goes back to the system now.
  if (answered_bytes >= kLargeAnswerBytes) ::malloc_trim(0);
}

void handle_invoke(Dispatcher& dispatcher, CommandCall call) {
  if (dispatcher.dispatch(std::move(call))) return;
  call.answer.send(CommandAnswer::error(command_not_found_text(call.name)));
}

}  // namespace palimar::app

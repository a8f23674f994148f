#include "app/command_registry.h"

namespace palimar::app {

namespace {

std::string shape_text(size_t index, bool optional) {
  std::string s;
  for (size_t k = 0; k <= static_cast<size_t>(ArgKind::AttachmentList); ++k) {
    if (arg_value_index(static_cast<ArgKind>(k)) == index)
      s = std::string(arg_kind_name(static_cast<ArgKind>(k)));
  }
  if (s.empty()) s = "?";
  return optional ? s + ", optional" : s;
}

}  // namespace

bool HandlerRegistry::check(std::string_view name,
                            const std::vector<std::pair<size_t, bool>>& shapes) {
  const CommandRow* command_row = find_command(name);
  if (!command_row) {
    errors_.push_back("handler for unknown command " + std::string(name));
    return false;
  }
  const auto args = command_row->args();
  if (args.size() != shapes.size()) {
    errors_.push_back("handler for " + std::string(name) + " takes " +
                      std::to_string(shapes.size()) + " arguments, the command has " +
                      std::to_string(args.size()));
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (arg_value_index(args[i].kind) != shapes[i].first || args[i].optional != shapes[i].second) {
      errors_.push_back("handler for " + std::string(name) + ": argument " +
                        std::string(args[i].key) + " is " +
                        shape_text(arg_value_index(args[i].kind), args[i].optional) +
                        ", the handler takes " + shape_text(shapes[i].first, shapes[i].second));
      return false;
    }
  }
  if (handlers_.count(name)) {
    errors_.push_back("second handler for " + std::string(name));
    return false;
  }
  return true;
}

void HandlerRegistry::store(std::string_view name, RawHandler handler) {
  handlers_.emplace(std::string(name), std::move(handler));
}

void HandlerRegistry::add_raw(std::string_view name, RawHandler handler) {
  if (!find_command(name)) {
    errors_.push_back("handler for unknown command " + std::string(name));
    return;
  }
  if (handlers_.count(name)) {
    errors_.push_back("second handler for " + std::string(name));
    return;
  }
  store(name, std::move(handler));
}

const RawHandler* HandlerRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace palimar::app

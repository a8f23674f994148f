#include "app/command_args.h"

namespace palimar::app {

namespace {

template <class T>
Result<ArgValue> wrap(Result<T> r) {
  PALIMAR_TRY(r);
  return ArgValue(std::in_place_type<T>, std::move(*r));
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return s;
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return s;
}

Result<ArgValue> convert_argument(ArgKind kind, const Json& v) {
  switch (kind) {
    case ArgKind::Text:
      return wrap(common::read_string(v));
    case ArgKind::Boolean:
      return wrap(common::read_bool(v));
    case ArgKind::Count:
      return wrap(common::read_u64(v, "u64"));
    case ArgKind::SmallCount:
      return wrap(common::read_u32(v));
    case ArgKind::Port:
      return wrap(common::read_u16(v));
    case ArgKind::Integer:
      return wrap(common::read_i64(v));
    case ArgKind::Number:
      return wrap(common::read_f64(v));
    case ArgKind::TextList:
      return wrap(common::read_string_list(v));
    case ArgKind::ConfigRecord:
      return wrap(store::deserialize_config_arg(v));
    case ArgKind::LedgerEntryRecord:
      return wrap(store::ledger_entry_from_json(v));
    case ArgKind::SkillViewRecord:
      return wrap(inject::skill_view_from_json(v));
    case ArgKind::TaskPersonaRecord:
      return wrap(inject::task_persona_from_json(v));
    case ArgKind::AssistantMessageList:
      return wrap(assistant::assistant_messages_from_json(v));
    case ArgKind::AttachmentList:
      return wrap(store::parse_attachments(v));
  }
  return make_error("unknown argument kind");
}

Result<ArgList> read_arguments(const CommandRow& command_row, const ArgBody& body) {
  ArgList out;
  out.reserve(command_row.arg_count);
  const Json* object = nullptr;
  if (const Json* json = std::get_if<Json>(&body); json && json->is_object()) object = json;
  const bool raw = std::holds_alternative<RawBytesBody>(body);

  for (const ArgumentRow& arg : command_row.args()) {
    if (raw)
      return make_error(invalid_args_text(command_row.name, arg.key,
                                          bytes_payload_cause(command_row.name, arg.key)));
    const Json* value = nullptr;
    if (object) {
      auto it = object->find(arg.key);
      if (it != object->end()) value = &*it;
    }
    if (arg.optional && (!value || value->is_null())) {
      out.emplace_back(std::monostate{});
      continue;
    }
    if (!value)
      return make_error(invalid_args_text(command_row.name, arg.key,
                                          missing_key_cause(command_row.name, arg.key)));
    auto converted = convert_argument(arg.kind, *value);
    if (!converted)
      return make_error(invalid_args_text(command_row.name, arg.key, converted.error()));
    out.push_back(std::move(*converted));
  }
  return out;
}

}  // namespace palimar::app

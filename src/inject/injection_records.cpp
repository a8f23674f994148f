#include "inject/injection_records.h"

#include <optional>

#include "common/clock.h"
#include "common/text.h"
#include "common/time.h"
#include "inject/files.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

std::optional<std::vector<InjectionRecord>> parse_records(const std::string& text) {
  auto parsed = common::parse_ordered_json(text);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<InjectionRecord> out;
  for (const auto& el : *parsed) {
    if (!el.is_object()) return std::nullopt;
    InjectionRecord r;
    const std::pair<const char*, std::string*> keys[] = {
        {"agentId", &r.agent_id}, {"agentName", &r.agent_name}, {"file", &r.file},
        {"action", &r.action},    {"detail", &r.detail},        {"timestamp", &r.timestamp}};
    for (const auto& [key, field] : keys) {
      auto it = el.find(key);
      if (it == el.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

OrderedJson injection_record_to_json(const InjectionRecord& r) {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = r.agent_id;
  j["agentName"] = r.agent_name;
  j["file"] = r.file;
  j["action"] = r.action;
  j["detail"] = r.detail;
  j["timestamp"] = r.timestamp;
  return j;
}

std::string serialize_injection_record(const InjectionRecord& r) {
  return common::dump_json(injection_record_to_json(r));
}

std::string serialize_injection_records(const std::vector<InjectionRecord>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ",";
    out += serialize_injection_record(records[i]);
  }
  out += "]";
  return out;
}

std::filesystem::path injections_file_path() {
  return store::data_dir() / "injected" / "injections.json";
}

std::vector<InjectionRecord> load_injection_records() {
  auto text = read_text_opt(injections_file_path());
  if (!text) return {};
  return parse_records(*text).value_or(std::vector<InjectionRecord>{});
}

Status append_injection_records(const InjectionRecord& record) {
  const auto path = injections_file_path();
  auto current = read_state_for_rewrite(path, parse_records);
  if (!current) return make_error("保存注入记录失败：" + current.error());
  std::vector<InjectionRecord> list = std::move(*current).value_or(std::vector<InjectionRecord>{});
  list.push_back(record);
  if (list.size() > kMaxInjectionRecords)
    list.erase(list.begin(), list.end() - kMaxInjectionRecords);
  OrderedJson arr = OrderedJson::array();
  for (const auto& r : list) arr.push_back(injection_record_to_json(r));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto st = write_text(path, common::dump_json_pretty(arr)); !st.ok())
    return make_error("保存注入记录失败：" + st.error());
  return {};
}

void note_left_alone(std::string_view agent_id, std::string_view agent_name, std::string_view file,
                     std::string_view detail) {
  const auto records = load_injection_records();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->agent_id != agent_id || it->file != file) continue;
    if (it->action == "skipped" && it->detail == detail) return;
    break;
  }
  (void)append_injection_records(make_injection_record(std::string(agent_id),
                                                       std::string(agent_name), std::string(file),
                                                       "skipped", std::string(detail)));
}

InjectionRecord make_injection_record(std::string agent_id, std::string agent_name,
                                      std::string file, std::string action, std::string detail) {
  return InjectionRecord{std::move(agent_id), std::move(agent_name),
                         std::move(file),     std::move(action),
                         std::move(detail),   common::format_rfc3339_local(common::clock().now())};
}

}  // namespace palimar::inject

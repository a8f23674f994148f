#include "gateway/hijack_state.h"

#include <algorithm>

#include "common/file_io.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::gateway {

std::filesystem::path hijack_state_path() { return store::data_dir() / "gateway-hijack.json"; }

std::string hijack_state_to_text(const HijackState& state) {
  OrderedJson o = OrderedJson::object();
  o["enabled"] = state.enabled;
  OrderedJson entries = OrderedJson::array();
  for (const HijackEntry& e : state.entries) {
    OrderedJson j = OrderedJson::object();
    j["file"] = e.file;
    j["key"] = e.key;
    j["original"] = e.original;
    j["injected"] = e.injected;
    j["slug"] = e.slug;
    j["mode"] = e.mode;
    entries.push_back(std::move(j));
  }
  o["entries"] = std::move(entries);
  o["updatedAt"] = state.updated_at;
  return common::dump_json_pretty(o);
}

Result<HijackState> hijack_state_from_text(std::string_view text) {
  auto parsed = common::parse_json(text);
  PALIMAR_TRY(parsed);
  const Json& v = *parsed;
  if (!v.is_object()) return make_error("not an object");
  auto enabled = v.find("enabled");
  auto entries = v.find("entries");
  auto updated = v.find("updatedAt");
  if (enabled == v.end() || !enabled->is_boolean() || entries == v.end() || !entries->is_array() ||
      updated == v.end() || !updated->is_string()) {
    return make_error("missing or invalid key");
  }
  HijackState state;
  state.enabled = enabled->get<bool>();
  state.updated_at = updated->get<std::string>();
  for (const Json& e : *entries) {
    if (!e.is_object()) return make_error("invalid entry");
    HijackEntry entry;
    auto required = [&](const char* key, std::string& out) {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    auto optional = [&](const char* key, std::string& out) {
      auto it = e.find(key);
      if (it == e.end()) return true;
      if (!it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    if (!required("file", entry.file) || !required("key", entry.key) ||
        !required("original", entry.original) || !required("injected", entry.injected) ||
        !optional("slug", entry.slug) || !optional("mode", entry.mode)) {
      return make_error("invalid entry");
    }
    state.entries.push_back(std::move(entry));
  }
  return state;
}

HijackState load_hijack_state() {
  auto text = common::read_file(hijack_state_path());
  if (!text) return {};
  auto state = hijack_state_from_text(*text);
  if (!state) return {};
  return std::move(*state);
}

Result<HijackState> read_hijack_state() {
  const common::FileRead read = common::read_file_state(hijack_state_path());
  if (read.state == common::ReadState::kMissing) return HijackState{};
  const std::string where = common::lossy_utf8(hijack_state_path().string());
  if (read.state == common::ReadState::kFailed)
    return make_error("无法读取网关接管状态 " + where + "：" + read.error + "（原文件未改动）");
  auto state = hijack_state_from_text(read.data);
  if (!state)
    return make_error("网关接管状态 " + where + " 已损坏：" + state.error() +
                      "（原文件未改动，请修复或移走后重试）");
  return std::move(*state);
}

Status save_hijack_state(const HijackState& state) {
  Status written = common::write_file_atomic(hijack_state_path(), hijack_state_to_text(state));
  if (!written) return make_error("保存网关接管状态失败：" + written.error());
  return {};
}

HijackStatus hijack_status() {
  const HijackState state = load_hijack_state();
  HijackStatus status;
  status.enabled = state.enabled;
  status.entries = state.entries.size();
  for (const HijackEntry& e : state.entries) {
    if (std::find(status.files.begin(), status.files.end(), e.file) == status.files.end()) {
      status.files.push_back(e.file);
    }
  }
  return status;
}

OrderedJson hijack_status_json(const HijackStatus& status) {
  OrderedJson o = OrderedJson::object();
  o["enabled"] = status.enabled;
  o["files"] = status.files;
  o["entries"] = status.entries;
  return o;
}

}  // namespace palimar::gateway

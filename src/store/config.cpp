#include "store/config.h"

#include <array>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"

namespace palimar::store {
namespace {

// One row per key, in the order the file is written. `required` keys have no
// key-missing value; `missing` sets the value a file without the key reads as, which
// differs from the new-file default only for companionLan.
enum class Kind { kInteger, kPort, kText, kSwitch };

struct Field {
  const char* key;
  Kind kind;
  bool required;
  int64_t Config::*integer = nullptr;
  uint16_t Config::*port = nullptr;
  std::string Config::*text = nullptr;
  bool Config::*flag = nullptr;
};

constexpr Field integer_field(const char* key, int64_t Config::*member, bool required) {
  return Field{key, Kind::kInteger, required, member, nullptr, nullptr, nullptr};
}
constexpr Field port_field(const char* key, uint16_t Config::*member) {
  return Field{key, Kind::kPort, false, nullptr, member, nullptr, nullptr};
}
constexpr Field text_field(const char* key, std::string Config::*member) {
  return Field{key, Kind::kText, false, nullptr, nullptr, member, nullptr};
}
constexpr Field switch_field(const char* key, bool Config::*member, bool required = false) {
  return Field{key, Kind::kSwitch, required, nullptr, nullptr, nullptr, member};
}

constexpr std::array<Field, 31> kFields = {{
    integer_field("autoAllowMaxLines", &Config::auto_allow_max_lines, true),
    integer_field("autoAllowMaxFiles", &Config::auto_allow_max_files, true),
    integer_field("splitAboveLines", &Config::split_above_lines, true),
    integer_field("splitAboveFiles", &Config::split_above_files, true),
    integer_field("maxCommitsPerHour", &Config::max_commits_per_hour, true),
    switch_field("blockPush", &Config::block_push, true),
    switch_field("watchWorkspace", &Config::watch_workspace),
    integer_field("backupKeep", &Config::backup_keep, false),
    switch_field("autoCommit", &Config::auto_commit),
    switch_field("autoRegisterSessionProjects", &Config::auto_register_session_projects),
    switch_field("assistantEnabled", &Config::assistant_enabled),
    text_field("assistantBaseUrl", &Config::assistant_base_url),
    text_field("assistantModel", &Config::assistant_model),
    switch_field("gatewayEnabled", &Config::gateway_enabled),
    port_field("gatewayPort", &Config::gateway_port),
    text_field("gatewayOpenaiUpstream", &Config::gateway_openai_upstream),
    text_field("gatewayAnthropicUpstream", &Config::gateway_anthropic_upstream),
    switch_field("companionEnabled", &Config::companion_enabled),
    port_field("companionPort", &Config::companion_port),
    switch_field("companionLan", &Config::companion_lan),
    switch_field("relayEnabled", &Config::relay_enabled),
    text_field("relayHost", &Config::relay_host),
    text_field("relayUser", &Config::relay_user),
    text_field("relayKey", &Config::relay_key),
    port_field("relayRemotePort", &Config::relay_remote_port),
    text_field("relayPublicUrl", &Config::relay_public_url),
    switch_field("relayOfficial", &Config::relay_official),
    text_field("meshUrl", &Config::mesh_url),
    text_field("relayRemoteUrl", &Config::relay_remote_url),
    text_field("relayRemoteBase", &Config::relay_remote_base),
    switch_field("widgetMini", &Config::widget_mini),
}};

// The record an existing file starts from before its keys are applied.
Config key_missing_config() {
  Config c = default_config();
  c.companion_lan = false;
  return c;
}

const Field* find_field(std::string_view key) {
  for (const Field& f : kFields) {
    if (key == f.key) return &f;
  }
  return nullptr;
}

template <class J>
Status apply_field(const Field& f, const J& value, Config& out) {
  switch (f.kind) {
    case Kind::kInteger: {
      auto v = common::read_i64(value);
      if (!v) return make_error(v.error());
      out.*f.integer = *v;
      return {};
    }
    case Kind::kPort: {
      auto v = common::read_u16(value);
      if (!v) return make_error(v.error());
      out.*f.port = *v;
      return {};
    }
    case Kind::kText: {
      auto v = common::read_string(value);
      if (!v) return make_error(v.error());
      out.*f.text = std::move(*v);
      return {};
    }
    case Kind::kSwitch: {
      auto v = common::read_bool(value);
      if (!v) return make_error(v.error());
      out.*f.flag = *v;
      return {};
    }
  }
  return {};
}

// Keys are taken in the object's own order so the first bad one is the one reported.
// A repeated key never gets here: the strict reader refuses it while parsing.
template <class J>
Result<Config> config_from_value(const J& value) {
  if (!value.is_object()) {
    return make_error(common::invalid_type(common::describe_json_value(value), "struct Config"));
  }
  Config out = key_missing_config();
  std::array<bool, kFields.size()> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Field* f = find_field(it.key());
    if (f == nullptr) continue;
    const size_t index = static_cast<size_t>(f - kFields.data());
    seen[index] = true;
    if (Status s = apply_field(*f, it.value(), out); !s) return make_error(s.error());
  }
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].required && !seen[i])
      return make_error("missing field `" + std::string(kFields[i].key) + "`");
  }
  return out;
}

// config.json -> config.broken-<stamp>: the extension gives way to the stamp.
fs::path broken_path(const fs::path& path) {
  const std::string stamp = common::format_local(common::clock().now(), common::kStampSeconds);
  fs::path aside = path;
  aside.replace_extension("broken-" + stamp);
  return aside;
}

// What a file holds: a usable record, nothing, or something that must not be written
// over before it has been moved aside.
enum class FileState { kUsable, kMissing, kDamaged };

FileState read_config_file(const fs::path& path, Config* out) {
  common::FileRead read = common::read_file_state(path);
  if (read.state == common::ReadState::kMissing) return FileState::kMissing;
  if (read.state == common::ReadState::kOk && common::is_valid_utf8(read.data)) {
    if (auto parsed = config_from_json(read.data)) {
      if (out) *out = std::move(*parsed);
      return FileState::kUsable;
    }
  }
  return FileState::kDamaged;
}

Status move_aside(const fs::path& path) {
  Status moved = common::rename_replacing(path, broken_path(path));
  if (!moved) return make_error("无法移开损坏的 config.json：" + moved.error());
  return {};
}

}  // namespace

Config default_config() { return Config{}; }

// Loads run on many threads at once and never write: a load that wrote the defaults for
// a missing file could land after another thread's save and undo it.
Config load_config() {
  const fs::path path = config_path();
  Config config;
  switch (read_config_file(path, &config)) {
    case FileState::kUsable:
      return config;
    case FileState::kMissing:
      return default_config();
    case FileState::kDamaged:
      // Kept for the user to inspect. Should the move fail, the next save tries again
      // and refuses to write over the file.
      (void)move_aside(path);
      return default_config();
  }
  return default_config();
}

Status save_config(const Config& config) {
  const fs::path path = config_path();
  if (read_config_file(path, nullptr) == FileState::kDamaged) {
    if (Status moved = move_aside(path); !moved) return moved;
  }
  return common::write_file_atomic(path, config_to_pretty_json(config));
}

Status write_defaults_if_missing() {
  const fs::path path = config_path();
  switch (read_config_file(path, nullptr)) {
    case FileState::kUsable:
      return {};
    case FileState::kDamaged:
      if (Status moved = move_aside(path); !moved) return moved;
      break;
    case FileState::kMissing:
      break;
  }
  return common::write_file_atomic(path, config_to_pretty_json(default_config()));
}

Result<Config> config_from_json(std::string_view text) {
  auto parsed = common::parse_ordered_json(text);
  if (!parsed) return make_error(parsed.error());
  return config_from_value(*parsed);
}

Result<Config> deserialize_config_arg(const Json& value) { return config_from_value(value); }

OrderedJson config_to_value(const Config& config) {
  OrderedJson out = OrderedJson::object();
  for (const Field& f : kFields) {
    switch (f.kind) {
      case Kind::kInteger:
        out[f.key] = config.*f.integer;
        break;
      case Kind::kPort:
        out[f.key] = config.*f.port;
        break;
      case Kind::kText:
        out[f.key] = config.*f.text;
        break;
      case Kind::kSwitch:
        out[f.key] = config.*f.flag;
        break;
    }
  }
  return out;
}

std::string config_to_pretty_json(const Config& config) {
  return common::dump_json_pretty(config_to_value(config));
}

std::string serialize_config(const Config& config) {
  return common::dump_json(config_to_value(config));
}

}  // namespace palimar::store

#include "store/config.h"

#include <array>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/paths.h"

namespace palimar::store {
namespace {

// One row per key, in the order the file is written. A file without a key reads it as
// its key-missing value, which differs from the new-file default only for companionLan.
enum class Kind { kInteger, kPort, kText, kSwitch };

struct Field {
  const char* key;
  Kind kind;
  int64_t Config::*integer = nullptr;
  uint16_t Config::*port = nullptr;
  std::string Config::*text = nullptr;
  bool Config::*flag = nullptr;
};

constexpr Field integer_field(const char* key, int64_t Config::*member) {
  return Field{key, Kind::kInteger, member, nullptr, nullptr, nullptr};
}
constexpr Field port_field(const char* key, uint16_t Config::*member) {
  return Field{key, Kind::kPort, nullptr, member, nullptr, nullptr};
}
constexpr Field text_field(const char* key, std::string Config::*member) {
  return Field{key, Kind::kText, nullptr, nullptr, member, nullptr};
}
constexpr Field switch_field(const char* key, bool Config::*member) {
  return Field{key, Kind::kSwitch, nullptr, nullptr, nullptr, member};
}

constexpr std::array<Field, 31> kFields = {{
    integer_field("autoAllowMaxLines", &Config::auto_allow_max_lines),
    integer_field("autoAllowMaxFiles", &Config::auto_allow_max_files),
    integer_field("splitAboveLines", &Config::split_above_lines),
    integer_field("splitAboveFiles", &Config::split_above_files),
    integer_field("maxCommitsPerHour", &Config::max_commits_per_hour),
    switch_field("blockPush", &Config::block_push),
    switch_field("watchWorkspace", &Config::watch_workspace),
    integer_field("backupKeep", &Config::backup_keep),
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
      PALIMAR_TRY(v);
      out.*f.integer = *v;
      return {};
    }
    case Kind::kPort: {
      auto v = common::read_u16(value);
      PALIMAR_TRY(v);
      out.*f.port = *v;
      return {};
    }
    case Kind::kText: {
      auto v = common::read_string(value);
      PALIMAR_TRY(v);
      out.*f.text = std::move(*v);
      return {};
    }
    case Kind::kSwitch: {
      auto v = common::read_bool(value);
      PALIMAR_TRY(v);
      out.*f.flag = *v;
      return {};
    }
  }
  return {};
}

// Keys are taken in the object's own order so the first bad one is the one reported.
// A repeated key never gets here: the strict reader refuses it while parsing. A missing
// key reads as its key-missing value; `bad_keys`, when given, collects the keys of the
// wrong type, which keep that value too, instead of failing the whole record.
template <class J>
Result<Config> config_from_value(const J& value, std::vector<std::string>* bad_keys) {
  if (!value.is_object()) {
    return make_error(common::invalid_type(common::describe_json_value(value), "struct Config"));
  }
  Config out = key_missing_config();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Field* f = find_field(it.key());
    if (f == nullptr) continue;
    if (Status s = apply_field(*f, it.value(), out); !s) {
      if (!bad_keys) return s.failure();
      bad_keys->push_back(f->key);
    }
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

// What a file holds: a usable record, nothing, a record some of whose keys had the wrong
// type (kept with those keys at their key-missing values), or something that is not a
// settings record at all. The last two must not be written over before they are moved
// aside.
enum class FileState { kUsable, kMissing, kKeysDamaged, kDamaged };

FileState read_config_file(const fs::path& path, Config* out) {
  common::FileRead read = common::read_file_state(path);
  if (read.state == common::ReadState::kMissing) return FileState::kMissing;
  if (read.state == common::ReadState::kOk && common::is_valid_utf8(read.data)) {
    if (auto parsed = read_config_text(read.data)) {
      if (out) *out = std::move(parsed->config);
      return parsed->bad_keys.empty() ? FileState::kUsable : FileState::kKeysDamaged;
    }
  }
  return FileState::kDamaged;
}

// One writer of config.json at a time, so a read-modify-write never undoes another's.
std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

Status move_aside(const fs::path& path) {
  Status moved = common::rename_replacing(path, broken_path(path));
  if (!moved) return make_error("无法移开损坏的 config.json：" + moved.error());
  return {};
}

}  // namespace

Config default_config() { return Config{}; }

// Loads run on many threads at once and never write a file: a load that wrote could land
// after another thread's save and undo it. A file with keys of the wrong type is read
// with those keys at their defaults and stays in place until the next save moves it aside.
Config load_config() {
  const fs::path path = config_path();
  Config config;
  switch (read_config_file(path, &config)) {
    case FileState::kUsable:
    case FileState::kKeysDamaged:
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

namespace {

// Under the lock: the record a writer starts from, the damaged file moved aside first.
Result<Config> load_for_update(const fs::path& path) {
  Config config = default_config();
  switch (read_config_file(path, &config)) {
    case FileState::kUsable:
    case FileState::kMissing:
      return config;
    case FileState::kKeysDamaged:
      PALIMAR_TRY(move_aside(path));
      return config;
    case FileState::kDamaged:
      PALIMAR_TRY(move_aside(path));
      return default_config();
  }
  return config;
}

}  // namespace

Status save_config(const Config& config) {
  std::lock_guard lock(config_mutex());
  const fs::path path = config_path();
  PALIMAR_TRY(load_for_update(path));
  return common::write_file_atomic(path, config_to_pretty_json(config));
}

Result<Config> update_config_file(const std::function<Status(Config&)>& change) {
  std::lock_guard lock(config_mutex());
  const fs::path path = config_path();
  Result<Config> config = load_for_update(path);
  if (!config) return config;
  PALIMAR_TRY(change(*config));
  PALIMAR_TRY(common::write_file_atomic(path, config_to_pretty_json(*config)));
  return config;
}

Status write_defaults_if_missing() {
  std::lock_guard lock(config_mutex());
  const fs::path path = config_path();
  Config config = default_config();
  switch (read_config_file(path, &config)) {
    case FileState::kUsable:
      return {};
    case FileState::kKeysDamaged:
      // The good keys are written back; only the bad ones take their defaults.
      if (Status moved = move_aside(path); !moved) return moved;
      return common::write_file_atomic(path, config_to_pretty_json(config));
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
  PALIMAR_TRY(parsed);
  return config_from_value(*parsed, nullptr);
}

Result<ConfigRead> read_config_text(std::string_view text) {
  auto parsed = common::parse_ordered_json(text);
  PALIMAR_TRY(parsed);
  ConfigRead read;
  auto config = config_from_value(*parsed, &read.bad_keys);
  PALIMAR_TRY(config);
  read.config = std::move(*config);
  return read;
}

Result<ConfigPatch> deserialize_config_arg(const Json& value) {
  if (!value.is_object()) {
    return make_error(common::invalid_type(common::describe_json_value(value), "struct Config"));
  }
  ConfigPatch patch;
  patch.keys = Json::object();
  Config scratch;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Field* f = find_field(it.key());
    if (f == nullptr) continue;
    PALIMAR_TRY(apply_field(*f, it.value(), scratch));
    patch.keys[it.key()] = it.value();
  }
  return patch;
}

void apply_config_patch(const ConfigPatch& patch, Config& config) {
  for (auto it = patch.keys.begin(); it != patch.keys.end(); ++it) {
    if (const Field* f = find_field(it.key())) (void)apply_field(*f, it.value(), config);
  }
}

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

#pragma once
// The settings record of config.json: 31 keys in a fixed order. Loaded afresh at every
// use; every change is a read-modify-write under one lock, so writers of different keys
// never undo each other.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::store {

struct Config {
  int64_t auto_allow_max_lines = 30;
  int64_t auto_allow_max_files = 3;
  int64_t split_above_lines = 150;
  int64_t split_above_files = 10;
  int64_t max_commits_per_hour = 6;
  bool block_push = true;
  bool watch_workspace = true;
  int64_t backup_keep = 5;
  bool auto_commit = false;
  bool auto_register_session_projects = false;
  bool assistant_enabled = false;
  std::string assistant_base_url = "https://api.openai.com/v1";
  std::string assistant_model;
  bool gateway_enabled = true;
  uint16_t gateway_port = 8787;
  std::string gateway_openai_upstream = "https://api.openai.com";
  std::string gateway_anthropic_upstream = "https://api.anthropic.com";
  bool companion_enabled = true;
  uint16_t companion_port = 8789;
  bool companion_lan = true;
  bool relay_enabled = false;
  std::string relay_host;
  std::string relay_user;
  std::string relay_key;
  uint16_t relay_remote_port = 19000;
  std::string relay_public_url;
  bool relay_official = false;
  std::string mesh_url;
  std::string relay_remote_url;
  std::string relay_remote_base;
  bool widget_mini = false;

  bool operator==(const Config&) const = default;
};

// The keys a caller changed, each of its own type; the other keys are left as they are.
struct ConfigPatch {
  Json keys;
};

// A file's record with the keys whose value had the wrong type; those read as if missing.
struct ConfigRead {
  Config config;
  std::vector<std::string> bad_keys;
};

Config default_config();
// Never fails and never writes a file: a missing file gives the defaults, a missing key
// its default, a key of the wrong type its default too (the file stays until the next
// save moves it aside); a file that is no settings record at all is moved aside as
// config.broken-<%Y%m%d-%H%M%S> and the defaults are returned.
Config load_config();
// For the start-up step, before any other thread reads the settings: writes the defaults
// when config.json is missing, and rewrites a file with keys of the wrong type keeping its
// good keys (a damaged file is moved aside first). Answers the save's error.
Status write_defaults_if_missing();
// Replaces config.json in one step; the error is the write's own text. A damaged file
// still in place is moved aside first, and when that fails nothing is written:
// "无法移开损坏的 config.json：{}". Writers that change some keys use update_config_file.
Status save_config(const Config& config);
// The read-modify-write of config.json: under the file's lock, loads the current record,
// lets `change` edit it and saves it, answering what was saved. A change that fails
// leaves the file as it was.
Result<Config> update_config_file(const std::function<Status(Config&)>& change);

// The strict reader: one object, only JSON white space after it, exact key matching,
// strict value types (the first bad key is the error). Missing keys take their
// key-missing values.
Result<Config> config_from_json(std::string_view text);
// The file's reader: like config_from_json, but a key of the wrong type is listed instead
// of failing the record. Fails only for text that is not one JSON object.
Result<ConfigRead> read_config_text(std::string_view text);
// The `config` argument of update_config: only the keys it holds, each checked.
Result<ConfigPatch> deserialize_config_arg(const Json& value);
void apply_config_patch(const ConfigPatch& patch, Config& config);

// The 31 keys in declaration order.
OrderedJson config_to_value(const Config& config);
// Two-space layout, no line break after the last brace.
std::string config_to_pretty_json(const Config& config);
// Compact, same order.
std::string serialize_config(const Config& config);

}  // namespace palimar::store

#pragma once
// The settings record of config.json: 31 keys in a fixed order, six of them required.
// Loaded afresh at every use; saved whole in one step.

#include <cstdint>
#include <string>
#include <string_view>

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

Config default_config();
// Never fails and never writes: a missing file gives the defaults; an unusable one is
// moved aside as config.broken-<%Y%m%d-%H%M%S> and the defaults are returned.
Config load_config();
// For the start-up step, before any other thread reads the settings: writes the defaults
// when config.json is missing (a damaged one is moved aside first, as a load does).
// Answers the save's error.
Status write_defaults_if_missing();
// Replaces config.json in one step; the error is the write's own text. A damaged file
// still in place (its move aside failed at load) is moved aside first, and when that
// fails again nothing is written: "无法移开损坏的 config.json：{}".
Status save_config(const Config& config);

// The file's reader: one object, only JSON white space after it, the six threshold
// keys required, exact key matching, strict value types.
Result<Config> config_from_json(std::string_view text);
// The `config` argument of update_config, with the same key rules.
Result<Config> deserialize_config_arg(const Json& value);

// The 31 keys in declaration order.
OrderedJson config_to_value(const Config& config);
// Two-space layout, no line break after the last brace.
std::string config_to_pretty_json(const Config& config);
// Compact, same order.
std::string serialize_config(const Config& config);

}  // namespace palimar::store

#pragma once
// gateway-hijack.json: the record of every base-URL setting the takeover rewrote. The
// request handler reads it for every request to map route slugs back to upstreams.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::gateway {

struct HijackEntry {
  std::string file;
  std::string key;
  std::string original;
  std::string injected;
  std::string slug;
  std::string mode;
  bool operator==(const HijackEntry&) const = default;
};

struct HijackState {
  bool enabled = false;
  std::vector<HijackEntry> entries;
  std::string updated_at;
  bool operator==(const HijackState&) const = default;
};

struct HijackStatus {
  bool enabled = false;
  std::vector<std::string> files;
  uint64_t entries = 0;
};

std::filesystem::path hijack_state_path();

// The saved state; the default (off, no entries) for a missing, unreadable or malformed
// file or one that lacks a required key.
HijackState load_hijack_state();
// The saved state for a change of the takeover: the default for a missing file, an error
// for one that exists but cannot be read or is malformed. A takeover or restore built on
// a default read in place of the real state would overwrite the only record of the
// users' original base URLs.
Result<HijackState> read_hijack_state();
// Replaces the file in one step; "保存网关接管状态失败：{}" on failure.
Status save_hijack_state(const HijackState& state);

HijackStatus hijack_status();
OrderedJson hijack_status_json(const HijackStatus& status);

// The state's text as written to the file (two-space indented, keys in field order).
std::string hijack_state_to_text(const HijackState& state);
Result<HijackState> hijack_state_from_text(std::string_view text);

}  // namespace palimar::gateway

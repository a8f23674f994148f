// The Trae IDE and its edition Trae CN keep one storage folder per opened workspace (its
// location in "workspace.json", its AI input history in "state.vscdb"), and a global
// "state.vscdb" listing the folders the user trusted. Workspaces come first; trusted
// folders that no workspace covers follow.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/hash.h"
#include "common/path_within.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

// The limit for one edition's trusted folders, applied after they are sorted newest first.
constexpr size_t kMaxTrusted = 40;

struct Edition {
  const char* folder;
  const char* id;
  const char* name;
};
constexpr Edition kEditions[] = {{"Trae CN", "trae-cn", "Trae CN"}, {"Trae", "trae", "Trae"}};

// The value of a hex digit, such as 11 for 'b' or 'B', and -1 for any other character, which
// callers test before combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key for comparing folders only, never for opening them: "C:/Work/App" and "c:\work\app" both
// become the second form.
std::string folder_key(std::string_view text) {
  return common::to_lower(common::replace_all(text, "/", "\\"));
}

// The value of one ItemTable key as text.
std::optional<std::string> item_value(const fs::path& db_path, std::chrono::milliseconds timeout,
                                      const char* sql) {
  auto db = common::SqliteReadonly::open(db_path, timeout);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(sql);
  if (!stmt) return std::nullopt;
  // An empty outer value is a failed step and a false inner one means no row; both count as no
  // value.
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

// Both sides are normalized as text first, so "/a/x/../b" counts as within "/a/b".
bool path_within(const fs::path& p, const fs::path& base) {
  return common::path_is_within(p.lexically_normal(), base.lexically_normal());
}

// Equality as containment in both directions, so it follows whatever comparison rule path_within
// applies.
bool same_path(const fs::path& a, const fs::path& b) {
  return path_within(a, b) && path_within(b, a);
}

// Adds one record for each storage folder whose workspace.json names a folder that still exists. A
// damaged or foreign entry is skipped on its own and the rest are still read.
void read_workspaces(const Edition& ed, std::vector<AgentSession>& out) {
  const fs::path storage = platform::app_data_dir() / ed.folder / "User" / "workspaceStorage";
  for (const auto& entry : list_entries(storage)) {
    if (!is_dir(entry.path())) continue;
    auto text = read_json_document(entry.path() / "workspace.json");
    if (!text || !common::is_valid_utf8(*text)) continue;
    auto doc = common::parse_json(*text);
    if (!doc || !doc->is_object()) continue;
    // The presence of "folder" decides, not its type: if it is there but is not a string, location
    // stays empty and the entry is skipped without trying "workspace".
    const Json* loc = doc->contains("folder") ? member(*doc, "folder") : member(*doc, "workspace");
    const std::string location =
        loc != nullptr && loc->is_string() ? loc->get<std::string>() : std::string();
    auto root = decode_trae_location(location);
    if (!root || !is_existing_dir_text(*root)) continue;

    AgentSession s;
    s.id = path_text(entry.path().filename());
    s.agent_id = ed.id;
    s.agent = ed.name;
    s.project = last_component(*root);
    s.cwd = *root;
    const fs::path db = entry.path() / "state.vscdb";
    std::string title;
    if (is_regular(db)) {
      if (auto value = item_value(
              db, kTraeWorkspaceBusyTimeout,
              "SELECT value FROM ItemTable WHERE key='icube-ai-agent-storage-input-history'")) {
        auto history = common::parse_json(*value);
        if (history && history->is_array()) {
          // The count is taken before looking at any input, so it stands even if the last entry
          // has no usable text. The title comes from the last entry only.
          s.message_count = history->size();
          if (!history->empty()) {
            if (const std::string* input = string_member(history->back(), "inputText"))
              title = clean_session_title(*input);
          }
        }
      }
      s.updated_at = file_modified_rfc3339(db);
    } else {
      // Without a database the storage folder's own time stands in, so the record still has a
      // place in time.
      s.updated_at = file_modified_rfc3339(entry.path());
    }
    // Also used when clean_session_title passed over every line of the last input and returned
    // nothing.
    s.title = title.empty() ? std::string(ed.name) + " 工作区 · " + s.project : title;
    s.source = path_text(db);
    out.push_back(std::move(s));
  }
}

// Adds folders from the edition's trust list that are not in seen, and records each added one
// there, so the next edition skips it. A missing database or an unexpected shape of the value adds
// nothing.
void read_trusted(const Edition& ed, std::set<std::string>& seen, std::vector<AgentSession>& out) {
  const fs::path db =
      platform::app_data_dir() / ed.folder / "User" / "globalStorage" / "state.vscdb";
  if (!is_regular(db)) return;
  auto value = item_value(db, kTraeGlobalBusyTimeout,
                          "SELECT value FROM ItemTable WHERE key='content.trust.model.key'");
  if (!value) return;
  auto doc = common::parse_json(*value);
  if (!doc) return;
  const Json* infos = member(*doc, "uriTrustInfo");
  if (infos == nullptr || !infos->is_array()) return;
  const fs::path home = platform::profile_dir();
  const fs::path desktop = home / "Desktop";

  struct Kept {
    std::string text;
    std::optional<int64_t> mtime;
  };
  std::vector<Kept> kept;
  for (const auto& info : *infos) {
    const Json* uri = member(info, "uri");
    if (uri == nullptr) continue;
    const std::string* p = string_member(*uri, "fsPath");
    // "path" is tried only when "fsPath" is missing or not a string; an empty "fsPath" drops the
    // entry.
    if (p == nullptr) p = string_member(*uri, "path");
    if (p == nullptr || p->empty()) continue;
    std::string text = *p;
    // "/c:/work" becomes "c:/work". This must happen before the existence check, which looks at
    // the text as a path.
    if (text.size() >= 3 && text[0] == '/' && text[2] == ':') text.erase(0, 1);
    if (!is_existing_dir_text(text)) continue;
    const fs::path folder(text);
    // The home folder, the desktop and a file system root are too general to stand for a project.
    if (same_path(folder, home) || same_path(folder, desktop)) continue;
    if (folder.lexically_normal() == folder.lexically_normal().root_path()) continue;
    // The next two tests drop folders below the editions' own data. folder_key has turned slashes
    // into backslashes and lowered the case, so the searched text must be written that way.
    if (folder_key(text).find("trae cn\\projectworkspaces") != std::string::npos) continue;
    if (path_within(folder, home / ".trae-cn") || path_within(folder, home / ".trae")) continue;
    const auto stamp = file_stamp(folder);
    kept.push_back(
        {std::move(text), stamp ? std::optional<int64_t>(stamp->mtime_ns) : std::nullopt});
  }
  // Newest first, with folders of unknown time at the end. Two unknown times compare as equal, and
  // the stable sort then keeps their order from the trust list.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.mtime.has_value() != b.mtime.has_value()) return a.mtime.has_value();
    return a.mtime.has_value() && *a.mtime > *b.mtime;
  });
  // Cut before the check against seen, so a folder that a workspace already covers still takes one
  // of the 40 places.
  if (kept.size() > kMaxTrusted) kept.resize(kMaxTrusted);
  for (const auto& k : kept) {
    if (!seen.insert(folder_key(k.text)).second) continue;
    char hex[32];
    // The id is derived from the path text alone, so the same folder gets the same id on each run.
    // 64 bits need at most 16 hex digits, which fit in the buffer with the terminator.
    std::snprintf(hex, sizeof hex, "%llx",
                  static_cast<unsigned long long>(common::fnv1a64(k.text)));
    AgentSession s;
    s.id = std::string("trust-") + hex;
    s.agent_id = ed.id;
    s.agent = ed.name;
    s.project = last_component(k.text);
    s.title = std::string(ed.name) + " 工作区 · " + s.project;
    s.cwd = k.text;
    s.updated_at = file_modified_rfc3339(k.text);
    s.source = path_text(db);
    out.push_back(std::move(s));
  }
}

}  // namespace

std::optional<std::string> decode_trae_location(std::string_view location) {
  std::string_view rest = location;
  if (rest.starts_with("file://")) rest.remove_prefix(7);
  // A Windows drive ("/c%3A/..." or "/c:/...") loses its leading "/"; a local absolute
  // path keeps it.
  const bool drive = rest.size() >= 3 && rest[0] == '/' &&
                     ((rest[1] | 0x20) >= 'a' && (rest[1] | 0x20) <= 'z') &&
                     (rest[2] == ':' || rest.substr(2, 3) == "%3A" || rest.substr(2, 3) == "%3a");
  if (drive) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  // Escapes are collected as raw bytes and turned into text only after the loop, because one
  // character can span several of them, as in "%E4%BD%A0".
  std::string bytes;
  for (size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two characters after the percent sign; a shorter or malformed one is copied
    // as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]);
      const int lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      // A plus sign before one hex digit is taken as a sign, so "%+9" gives the byte 9.
      if (rest[i + 1] == '+' && lo >= 0) {
        bytes.push_back(static_cast<char>(lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(rest[i]);
  }
  std::string text = common::lossy_utf8(bytes);
  // Checked after decoding, so that a NUL written as "%00" is seen as well.
  if (text.empty() || !is_local_path_text(text)) return std::nullopt;
  // A location without a root would be looked up relative to our own working folder.
  if (!drive && !text.starts_with("/")) return std::nullopt;
  return text;
}

// All workspaces must be read before any trusted folder, since seen is filled from their records.
// A folder trusted in both editions goes to the one listed first in kEditions.
void read_trae_sessions(std::vector<AgentSession>& out) {
  for (const auto& ed : kEditions) read_workspaces(ed, out);
  std::set<std::string> seen;
  // out may already hold other agents' records; their folders must not hide a trusted one.
  for (const auto& s : out) {
    if (s.agent_id == "trae" || s.agent_id == "trae-cn") seen.insert(folder_key(s.cwd));
  }
  for (const auto& ed : kEditions) read_trusted(ed, seen, out);
}

}  // namespace palimar::agents

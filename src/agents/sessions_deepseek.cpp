// DeepSeek Harness keeps one JSON document per session in its project cache.

#include <string>

#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "agents/sessions_text.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::agents {
namespace {

constexpr size_t kMaxFiles = 80;

const Json* path_in(const Json& doc, std::initializer_list<const char*> keys) {
  const Json* cur = &doc;
  for (const char* k : keys) {
    cur = member(*cur, k);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

const std::string* string_at(const Json& doc, std::initializer_list<const char*> keys) {
  const Json* v = path_in(doc, keys);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace

void read_deepseek_sessions(std::vector<AgentSession>& out) {
  const fs::path dir =
      platform::profile_dir() / ".dsh" / "storages" / "session_projcache" / "sessions";
  for (const auto& file : find_session_files(dir, "json", kMaxFiles)) {
    auto data = read_json_document(file);
    if (!data) continue;
    auto doc = common::parse_json(*data);
    if (!doc) continue;
    const std::string* title = string_at(*doc, {"record", "rows", "title", "val"});
    if (title == nullptr) title = string_at(*doc, {"record", "rows", "title", "val", "text"});
    if (title == nullptr) title = string_at(*doc, {"record", "rows", "titleInput", "val", "first"});
    if (title == nullptr)
      title = string_at(*doc, {"record", "rows", "titleInput", "val", "first", "text"});
    const std::string* cwd = string_at(*doc, {"record", "identity", "cwd"});
    AgentSession s;
    s.id = file_stem_text(file);
    s.agent_id = "deepseek-cli";
    s.agent = "DeepSeek Harness";
    s.title = title != nullptr && !common::is_blank(*title) ? *title : "DeepSeek Harness 会话";
    s.cwd = cwd != nullptr ? *cwd : std::string();
    s.project = last_component(s.cwd);
    s.updated_at = file_modified_rfc3339(file);
    if (s.updated_at.empty()) {
      const Json* created = path_in(*doc, {"record", "identity", "createdAt"});
      s.updated_at = millis_to_local_rfc3339(created != nullptr ? as_i64(*created).value_or(0) : 0);
    }
    s.source = path_text(file);
    out.push_back(std::move(s));
  }
}

}  // namespace palimar::agents

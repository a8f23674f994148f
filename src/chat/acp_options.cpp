#include "chat/acp_options.h"

#include <algorithm>

#include "chat/chat_state.h"
#include "chat/session_model_store.h"
#include "common/file_io.h"
#include "common/sqlite_readonly.h"
#include "common/text.h"
#include "platform/known_folders.h"

namespace palimar::chat {
namespace fs = std::filesystem;
namespace {

const Json* model_option(const Json& result) {
  if (!result.is_object()) return nullptr;
  auto list = result.find("configOptions");
  if (list == result.end() || !list->is_array()) return nullptr;
  for (const Json& el : *list) {
    if (!el.is_object()) continue;
    auto id = el.find("id");
    if (id != el.end() && id->is_string() && id->get_ref<const std::string&>() == "model") {
      return &el;
    }
  }
  return nullptr;
}

std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void store_config(ResidentSession& s, AcpModelConfig config, bool keep_nonblank_model) {
  const std::string current = config.current_value;
  {
    std::lock_guard lock(s.state_mutex);
    if (!(keep_nonblank_model && current.empty() && !common::is_blank(s.model))) s.model = current;
  }
  std::lock_guard lock(s.model_config_mutex);
  s.model_config = std::move(config);
}

struct OpencodeConfig {
  std::optional<std::string> model;
  std::vector<std::string> providers;
};

OpencodeConfig read_opencode_config() {
  const fs::path dir = platform::app_data_dir() / "opencode";
  for (const char* name : {"opencode.json", "opencode.jsonc", "config.json"}) {
    auto text = common::read_file(dir / name);
    if (!text) continue;
    OpencodeConfig c;
    if (auto parsed = common::parse_json(*text); parsed && parsed->is_object()) {
      auto m = parsed->find("model");
      if (m != parsed->end() && m->is_string()) c.model = m->get<std::string>();
    }
    c.providers = opencode_provider_ids(*text);
    if (c.model || !c.providers.empty()) return c;
  }
  return {};
}

}  // namespace

std::optional<AcpModelConfig> parse_acp_model_config(const Json& result) {
  const Json* opt = model_option(result);
  if (!opt) return std::nullopt;
  AcpModelConfig c;
  c.current_value = std::string(common::trim(text_member(*opt, "currentValue")));
  auto options = opt->find("options");
  if (options == opt->end() || !options->is_array()) return c;
  for (const Json& el : *options) {
    if (!el.is_object()) continue;
    const std::string value(common::trim(text_member(el, "value")));
    if (value.empty()) continue;
    std::string name(common::trim(text_member(el, "name")));
    if (name.empty()) name = value;
    const std::string description(common::trim(text_member(el, "description")));
    bool merged = false;
    for (auto& existing : c.options) {
      if (existing.value != value) continue;
      if (existing.description.empty() && !description.empty()) existing.description = description;
      merged = true;
      break;
    }
    if (!merged) c.options.push_back({value, name, description});
  }
  return c;
}

Result<AcpModelConfig> set_acp_model(ResidentSession& s, const std::string& acp_session_id,
                                     const std::string& model) {
  Json params = {{"sessionId", acp_session_id}, {"configId", "model"}, {"value", model}};
  auto result =
      rpc_request(s, "session/set_config_option", std::move(params), s.state->timings().rpc_short);
  PALIMAR_TRY(result);
  auto parsed = parse_acp_model_config(*result);
  if (!parsed) {
    AcpModelConfig kept;
    {
      std::lock_guard lock(s.model_config_mutex);
      if (!s.model_config) s.model_config = AcpModelConfig{};
      s.model_config->current_value = model;
      kept = *s.model_config;
    }
    std::lock_guard lock(s.state_mutex);
    s.model = model;
    return kept;
  }
  if (parsed->current_value.empty()) {
    parsed->current_value = model;
  } else if (parsed->current_value != model) {
    return make_error("Agent 没有接受这个模型，当前仍是 " + parsed->current_value);
  }
  store_config(s, *parsed, false);
  return *parsed;
}

std::vector<std::string> opencode_provider_ids(std::string_view t) {
  std::vector<std::string> ids;
  size_t pos = t.find("\"provider\"");
  if (pos == std::string_view::npos) return ids;
  pos = t.find('{', pos + 10);
  if (pos == std::string_view::npos) return ids;
  int depth = 1;
  size_t i = pos + 1;
  while (i < t.size() && depth > 0) {
    const char c = t[i];
    if (c == '"') {
      const size_t start = i + 1;
      size_t j = start;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      const size_t end = std::min(j, t.size());
      if (depth == 1) {
        size_t k = end + 1;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\n' || t[k] == '\r')) ++k;
        if (k < t.size() && t[k] == ':') ids.emplace_back(t.substr(start, end - start));
      }
      i = end + 1;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    ++i;
  }
  return ids;
}

std::optional<std::string> last_opencode_model() {
  const fs::path db_path = platform::local_app_data_dir() / "opencode" / "opencode.db";
  std::error_code ec;
  if (!fs::exists(db_path, ec) || fs::is_directory(db_path, ec)) return std::nullopt;
  auto db = common::SqliteReadonly::open(db_path, std::chrono::milliseconds(5000));
  if (!db) return std::nullopt;
  auto stmt = db->prepare(
      "SELECT json_extract(data,'$.providerID'), json_extract(data,'$.modelID') FROM message "
      "WHERE json_extract(data,'$.role')='assistant' AND json_extract(data,'$.providerID') IS "
      "NOT NULL AND json_extract(data,'$.providerID') NOT IN ('', 'opencode') AND "
      "json_extract(data,'$.modelID') IS NOT NULL AND json_extract(data,'$.modelID') != '' "
      "ORDER BY time_created DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto provider = stmt->text(0);
  auto model = stmt->text(1);
  if (!provider || !model || common::is_blank(*provider) || common::is_blank(*model)) {
    return std::nullopt;
  }
  return *provider + "/" + *model;
}

void sync_acp_session_model(ResidentSession& s, const std::string& acp_session_id,
                            const std::string& requested_id, const Json& result) {
  if (auto parsed = parse_acp_model_config(result)) store_config(s, *parsed, true);

  if (auto remembered = remembered_session_model(s.agent_id, requested_id)) {
    auto applied = set_acp_model(s, acp_session_id, *remembered);
    if (applied) return;
    // A refusal means the choice no longer fits this agent; a time-out says nothing
    // about the model, so it is tried again next time.
    if (applied.code() != ErrorCode::kTimedOut) {
      remember_session_model(s.agent_id, requested_id, std::nullopt);
    }
  }

  if (s.agent_id != "opencode" || !result.is_object()) return;
  const Json* opt = model_option(result);
  if (!opt) return;
  const std::string current = text_member(*opt, "currentValue");
  std::vector<std::string> offered;
  auto options = opt->find("options");
  if (options == opt->end() || !options->is_array()) return;
  for (const Json& el : *options) {
    if (el.is_object()) {
      auto v = el.find("value");
      if (v != el.end() && v->is_string()) offered.push_back(v->get<std::string>());
    }
  }
  if (offered.empty()) return;
  auto is_offered = [&](const std::string& m) {
    return std::find(offered.begin(), offered.end(), m) != offered.end();
  };
  const OpencodeConfig config = read_opencode_config();
  std::optional<std::string> target;
  if (config.model && is_offered(*config.model) && *config.model != current) {
    target = config.model;
  } else if (common::count_code_points(current) >= 9 && common::starts_with(current, "opencode/")) {
    if (auto last = last_opencode_model(); last && is_offered(*last)) {
      target = last;
    } else {
      for (auto p = config.providers.rbegin(); p != config.providers.rend() && !target; ++p) {
        for (const auto& v : offered) {
          if (common::starts_with(v, *p + "/")) {
            target = v;
            break;
          }
        }
      }
    }
  }
  if (target) (void)set_acp_model(s, acp_session_id, *target);
}

}  // namespace palimar::chat

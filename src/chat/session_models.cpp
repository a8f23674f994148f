#include "chat/session_models.h"

#include "chat/chat_runs.h"
#include "chat/session_model_store.h"
#include "common/file_io.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "store/permissions.h"

namespace palimar::chat {
namespace {

bool is_model_agent(const std::string& id) {
  return id == "codex" || id == "opencode" || id == "claude-code" || id == "copilot-cli";
}

struct ClaudeCatalog {
  std::vector<ModelOption> aliases;
  std::string configured;
};

ClaudeCatalog claude_model_catalog() {
  ClaudeCatalog c;
  Json settings = Json::object();
  if (auto text = common::read_file(platform::profile_dir() / ".claude" / "settings.json")) {
    if (auto parsed = common::parse_json(*text); parsed && parsed->is_object()) settings = *parsed;
  }
  const Json* env = nullptr;
  if (auto it = settings.find("env"); it != settings.end() && it->is_object()) env = &*it;
  auto text_of = [](const Json* obj, const std::string& key) -> std::string {
    if (!obj) return {};
    auto it = obj->find(key);
    if (it == obj->end() || !it->is_string()) return {};
    return std::string(common::trim(it->get_ref<const std::string&>()));
  };
  for (auto [value, label] : {std::pair{"sonnet", "Sonnet"}, std::pair{"opus", "Opus"},
                              std::pair{"haiku", "Haiku"}, std::pair{"fable", "Fable"}}) {
    c.aliases.push_back(
        {value, label, text_of(env, "ANTHROPIC_DEFAULT_" + common::to_upper(value) + "_MODEL")});
  }
  c.configured = text_of(env, "ANTHROPIC_MODEL");
  if (c.configured.empty()) c.configured = text_of(&settings, "model");
  return c;
}

SessionModelOptions claude_model_options(const std::string& session_id) {
  SessionModelOptions o;
  o.agent_id = "claude-code";
  const ClaudeCatalog cat = claude_model_catalog();
  o.models = cat.aliases;
  auto remembered = remembered_session_model("claude-code", session_id);
  const ModelOption* chosen = nullptr;
  for (const auto& a : cat.aliases) {
    if (remembered && *remembered == a.value) chosen = &a;
  }
  if (chosen) {
    o.selected = chosen->value;
    o.current = common::is_blank(chosen->description) ? chosen->value : chosen->description;
  } else {
    o.current = cat.configured.empty() ? "默认" : cat.configured;
  }
  return o;
}

// Without a resident app server the list is the configured model alone.
std::vector<ModelOption> codex_model_list() {
  std::vector<ModelOption> list;
  if (auto m = codex_config_model()) list.push_back({*m, *m, ""});
  return list;
}

SessionModelOptions codex_model_options(const std::string& session_id,
                                        const std::vector<ModelOption>& list) {
  SessionModelOptions o;
  o.agent_id = "codex";
  auto remembered = remembered_session_model("codex", session_id);
  bool counts = false;
  if (remembered) {
    counts = list.empty();
    for (const auto& m : list) counts = counts || m.value == *remembered;
  }
  if (counts) o.selected = *remembered;
  const ModelOption* sel = nullptr;
  for (const auto& m : list) {
    if (!o.selected.empty() && m.value == o.selected) sel = &m;
  }
  if (sel) {
    o.current = sel->label;
  } else if (auto cfg = codex_config_model()) {
    o.current = *cfg;
    for (const auto& m : list) {
      if (m.value == *cfg) o.current = m.label;
    }
  } else {
    o.current = "默认";
  }
  o.models = list;
  o.editable = !list.empty();
  return o;
}

SessionModelOptions acp_model_options(const std::string& agent_id, const std::string& session_id) {
  SessionModelOptions o;
  o.agent_id = agent_id;
  auto remembered = remembered_session_model(agent_id, session_id);
  o.current = remembered ? *remembered : "默认";
  o.note = "这个 Agent 没有提供可切换的模型";
  return o;
}

}  // namespace

OrderedJson session_model_options_json(const SessionModelOptions& o) {
  OrderedJson j = OrderedJson::object();
  j["agentId"] = o.agent_id;
  j["current"] = o.current;
  j["selected"] = o.selected;
  OrderedJson models = OrderedJson::array();
  for (const auto& m : o.models) {
    OrderedJson e = OrderedJson::object();
    e["value"] = m.value;
    e["label"] = m.label;
    e["description"] = m.description;
    models.push_back(std::move(e));
  }
  j["models"] = std::move(models);
  j["note"] = o.note;
  j["editable"] = o.editable;
  return j;
}

std::string toml_line_value(std::string_view after_equals) {
  std::string_view v = common::trim(after_equals);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    // A quoted value ends at its closing quote; what follows (a comment) is not part of it.
    const size_t close = v.find(v.front(), 1);
    if (close != std::string_view::npos) return std::string(common::trim(v.substr(1, close - 1)));
  }
  if (size_t hash = v.find('#'); hash != std::string_view::npos) v = v.substr(0, hash);
  v = common::trim(v);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  return std::string(common::trim(v));
}

std::optional<std::string> codex_config_model() {
  auto text = common::read_file(platform::profile_dir() / ".codex" / "config.toml");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') break;
    if (!common::starts_with(line, "model")) continue;
    std::string_view after = common::trim_start(line.substr(5));
    if (after.empty() || after.front() != '=') continue;
    std::string value = toml_line_value(after.substr(1));
    if (!value.empty() && is_acceptable_model_name(value)) return value;
  }
  return std::nullopt;
}

bool is_valid_model_name(std::string_view model) {
  if (model.empty() || model.size() > 120 || model.front() == '-') return false;
  for (char c : model) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view(".-_:/@[]+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Result<SessionModelOptions> get_session_models(const std::string& agent_id,
                                               const std::string& session_id, const std::string&) {
  if (!is_model_agent(agent_id)) return make_error(agent_id + " 暂不支持切换模型");
  const std::string id = normalized_session_id(session_id);
  if (agent_id == "claude-code") return claude_model_options(id);
  if (agent_id == "codex") return codex_model_options(id, codex_model_list());
  return acp_model_options(agent_id, id);
}

Result<SessionModelOptions> set_session_model(const std::string& agent_id,
                                              const std::string& session_id, const std::string& cwd,
                                              const std::string& model) {
  if (Status s = store::require_permission(store::Capability::kExecute); !s) {
    return Error{s.error()};
  }
  return apply_session_model(agent_id, session_id, cwd, model);
}

Result<SessionModelOptions> apply_session_model(const std::string& agent_id,
                                                const std::string& session_id, const std::string&,
                                                const std::string& model) {
  if (!is_model_agent(agent_id)) return make_error(agent_id + " 暂不支持切换模型");
  const std::string m(common::trim(model));
  if (!is_valid_model_name(m)) return make_error("模型名称不合法");
  const std::string id = normalized_session_id(session_id);
  if (is_session_busy(agent_id, id) || (id.empty() && is_session_busy(agent_id, session_id))) {
    return make_error("这个会话正在回复中，等这一轮结束后再切换模型");
  }
  if (agent_id == "codex") {
    const auto list = codex_model_list();
    bool known = list.empty();
    for (const auto& o : list) known = known || o.value == m;
    if (!known) return make_error("Codex 不支持这个模型：" + m);
    remember_session_model("codex", id, m);
    return codex_model_options(id, list);
  }
  if (agent_id == "claude-code") {
    bool known = false;
    for (const auto& a : claude_model_catalog().aliases) known = known || a.value == m;
    if (!known) return make_error("Claude 不支持这个模型：" + m);
    remember_session_model("claude-code", id, m);
    return claude_model_options(id);
  }
  // OpenCode and Copilot offer their models through a running agent process only.
  return make_error("常驻会话还没有准备好");
}

}  // namespace palimar::chat

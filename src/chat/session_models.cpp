/*
 * Tells which models a session can use and switches it to one of them. The source differs by
 * agent: fixed aliases plus a settings file for claude-code, a request to the resident process for
 * codex, and the model configuration held on the resident session for the others. A switch is
 * checked first, refused while a reply is running, applied to the live session if there is one,
 * and only then remembered in the store. Listing and switching end in the same builder for each
 * agent, so a successful switch answers with a fresh listing.
 */
#include "chat/session_models.h"

#include <algorithm>
#include <atomic>

#include "chat/acp_options.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/resident_session.h"
#include "chat/resident_turn.h"
#include "chat/session_model_store.h"
#include "common/ascii_case.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "store/permissions.h"

namespace palimar::chat {
namespace {

// The gate for listing and switching. "opencode" and "copilot-cli" have no branch of their own in
// the callers and take the ACP path.
bool is_model_agent(const std::string& id) {
  return id == "codex" || id == "opencode" || id == "claude-code" || id == "copilot-cli";
}

// The aliases are the values a user may choose; configured is only shown when neither a remembered
// alias nor a live model is known.
struct ClaudeCatalog {
  std::vector<ModelOption> aliases;
  std::string configured;
};

// Reads the settings anew on each call. A missing or unparsable file leaves an empty object, so
// the four aliases are still listed, just without descriptions.
ClaudeCatalog claude_model_catalog() {
  ClaudeCatalog c;
  Json settings = Json::object();
  if (auto text = common::read_file(platform::profile_dir() / ".claude" / "settings.json")) {
    if (auto parsed = common::parse_json(*text); parsed && parsed->is_object()) settings = *parsed;
  }
  const Json* env = nullptr;
  // Points into settings, which must stay alive and unchanged while env is used.
  if (auto it = settings.find("env"); it != settings.end() && it->is_object()) env = &*it;
  auto text_of = [](const Json* obj, const std::string& key) -> std::string {
    if (!obj) return {};
    auto it = obj->find(key);
    if (it == obj->end() || !it->is_string()) return {};
    return std::string(common::trim(it->get_ref<const std::string&>()));
  };
  for (auto [value, label] : {std::pair{"sonnet", "Sonnet"}, std::pair{"opus", "Opus"},
                              std::pair{"haiku", "Haiku"}, std::pair{"fable", "Fable"}}) {
    // For "opus" the key is ANTHROPIC_DEFAULT_OPUS_MODEL; its trimmed value becomes the
    // description, empty when the key is unset or not a string.
    c.aliases.push_back(
        {value, label, text_of(env, "ANTHROPIC_DEFAULT_" + common::to_upper(value) + "_MODEL")});
  }
  // The env entry wins over the top-level "model" setting.
  c.configured = text_of(env, "ANTHROPIC_MODEL");
  if (c.configured.empty()) c.configured = text_of(&settings, "model");
  return c;
}

// A session whose process has exited counts as absent even though it can still be looked up, so
// callers get either a running process or null.
ResidentPtr find_live_resident_session(ChatState& state, const std::string& agent_id,
                                       const std::string& id) {
  ResidentPtr s = find_resident_session(state, resident_key(agent_id, id));
  if (!s || resident_process_exited(*s)) return nullptr;
  return s;
}

// Returns a copy taken under state_mutex, so the caller can use it without the lock. A null
// session gives an empty string.
std::string model_of(ResidentSession* s) {
  if (!s) return {};
  std::lock_guard lock(s->state_mutex);
  return s->model;
}

// A draft such as "draft-7" has the empty normalised id, but a run may be registered under the raw
// id, so for an empty id both are asked.
bool busy_in_set(ChatState& state, const std::string& agent_id, const std::string& id,
                 const std::string& session_id) {
  return is_session_busy(state, agent_id, id) ||
         (id.empty() && is_session_busy(state, agent_id, session_id));
}

Result<ResidentPtr> resident_session_for_models(ChatState& state, EventSink* app,
                                                const std::string& agent_id, const std::string& id,
                                                const std::string& session_id,
                                                const std::string& cwd) {
  // A live process is returned at once, before the busy and permission tests, which matter only
  // when one has to be started.
  if (ResidentPtr s = find_live_resident_session(state, agent_id, id)) return s;
  if (busy_in_set(state, agent_id, id, session_id)) {
    return make_error("这个会话正在回复中，等这一轮结束后再切换模型");
  }
  // Listing models may start the agent's resident process: that runs an agent.
  if (Status allowed = store::require_permission(store::Capability::kExecute); !allowed) {
    return allowed.failure();
  }
  return ensure_resident_session(state, app, agent_id, id, cwd, false, false);
}

// Works with or without a live process. A remembered alias comes first, then the live model, then
// the configured one. With "opus" remembered and its description "x-1", selected is "opus" and
// current is "x-1"; in the other cases selected stays empty.
SessionModelOptions claude_model_options(ResidentSession* live, const std::string& session_id) {
  SessionModelOptions o;
  o.agent_id = "claude-code";
  const ClaudeCatalog cat = claude_model_catalog();
  o.models = cat.aliases;
  auto remembered = remembered_session_model("claude-code", session_id);
  const ModelOption* chosen = nullptr;
  // The pointer refers into cat.aliases, not into the copy in o.models, so it holds as long as cat
  // does.
  for (const auto& a : cat.aliases) {
    if (remembered && *remembered == a.value) chosen = &a;
  }
  if (chosen) {
    o.selected = chosen->value;
    o.current = common::is_blank(chosen->description) ? chosen->value : chosen->description;
  } else if (const std::string m = model_of(live); !common::is_blank(m)) {
    o.current = m;
  } else {
    o.current = cat.configured.empty() ? "默认" : cat.configured;
  }
  return o;
}

// The app server's list; without one (or when it fails) the configured model alone.
std::vector<ModelOption> codex_model_list(ResidentSession* s) {
  std::vector<ModelOption> list;
  if (s) {
    Json params = {{"includeHidden", false}, {"limit", 200}};
    auto r = rpc_request(*s, "model/list", std::move(params), s->state->timings().rpc_short);
    const Json* data = nullptr;
    if (r && r->is_object()) {
      auto it = r->find("data");
      if (it != r->end() && it->is_array()) data = &*it;
    }
    // The conditional yields a temporary array that lives for the whole loop; with no data it is
    // empty and the loop does not run.
    for (const Json& el : data ? *data : Json::array()) {
      if (!el.is_object()) continue;
      auto hidden = el.find("hidden");
      if (hidden != el.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
      auto text = [&](const char* key) -> std::string {
        auto it = el.find(key);
        return it != el.end() && it->is_string() ? std::string(common::trim(it->get<std::string>()))
                                                 : std::string();
      };
      const std::string id = text("id");
      // The id is what gets selected and remembered, so an entry without one is dropped, while a
      // missing label falls back to the id.
      if (id.empty()) continue;
      bool seen = false;
      // The first entry with an id wins. Later duplicates are skipped, which keeps the values in
      // the list unique.
      for (const auto& m : list) seen = seen || m.value == id;
      if (seen) continue;
      std::string label = text("displayName");
      if (label.empty()) label = id;
      list.push_back({id, label, text("description")});
    }
  }
  // Reached without a session, after a failed request, and when no entry was usable. If no model
  // is configured either, the list stays empty, which callers read as "cannot check names".
  if (list.empty()) {
    if (auto m = codex_config_model()) list.push_back({*m, *m, ""});
  }
  return list;
}

// Settles selected first and derives current from it. With the list holding "a" (label "A"), "b"
// remembered and "a" live, the remembered name is not offered, so selected becomes "a" and current
// "A".
SessionModelOptions codex_model_options(ResidentSession* s, const std::string& session_id,
                                        const std::vector<ModelOption>& list) {
  SessionModelOptions o;
  o.agent_id = "codex";
  auto remembered = remembered_session_model("codex", session_id);
  bool counts = false;
  if (remembered) {
    // An empty list cannot disprove the remembered name, so it counts; otherwise it must be one of
    // the listed values.
    counts = list.empty();
    for (const auto& m : list) counts = counts || m.value == *remembered;
  }
  const std::string live = model_of(s);
  if (counts) {
    o.selected = *remembered;
  } else if (!list.empty() && !live.empty()) {
    for (const auto& m : list) {
      if (m.value == live) o.selected = live;
    }
  }
  const ModelOption* sel = nullptr;
  for (const auto& m : list) {
    if (!o.selected.empty() && m.value == o.selected) sel = &m;
  }
  if (sel) {
    o.current = sel->label;
  } else if (!common::is_blank(live)) {
    o.current = live;
  } else if (auto cfg = codex_config_model()) {
    // The configured name is only displayed, by its label if listed. It does not become the
    // selection.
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

SessionModelOptions acp_model_options(ResidentSession& s, const std::string& agent_id,
                                      const std::string& session_id) {
  SessionModelOptions o;
  o.agent_id = agent_id;
  std::string current;
  {
    // Everything needed is copied inside this block, so the sorting and labelling below run
    // without the lock.
    std::lock_guard lock(s.model_config_mutex);
    if (s.model_config) {
      current = s.model_config->current_value;
      for (const auto& c : s.model_config->options) {
        o.models.push_back({c.value, c.name, c.description});
      }
    }
  }
  if (agent_id == "opencode" && !o.models.empty()) {
    for (auto& m : o.models) {
      if (common::starts_with(m.value, "opencode/") && common::is_blank(m.description)) {
        m.description = "OpenCode 免费模型：额度受限时会返回 Free usage limit reached，无法回复";
      }
    }
    // Moves the "opencode/" models to the end and keeps the order within both groups: opencode/a,
    // x/b, opencode/c, x/d becomes x/b, x/d, opencode/a, opencode/c.
    std::stable_partition(o.models.begin(), o.models.end(), [](const ModelOption& m) {
      return !common::starts_with(m.value, "opencode/");
    });
  }
  o.selected = current;
  for (const auto& m : o.models) {
    if (m.value == current && !common::is_blank(m.label) && o.current.empty()) o.current = m.label;
  }
  // Covers a current value that is missing from the options or has a blank label: the raw value is
  // shown.
  if (o.current.empty() && !common::is_blank(current)) o.current = current;
  if (o.current.empty()) {
    // Used for display only, when the session reports no current model; selected is not changed by
    // it.
    auto remembered = remembered_session_model(agent_id, session_id);
    o.current = remembered ? *remembered : "默认";
  }
  if (o.models.empty()) {
    o.note = "这个 Agent 没有提供可切换的模型";
  } else if (o.models.size() == 1) {
    o.note = "当前账号或配置只提供一个模型";
  }
  o.editable = true;
  return o;
}

// Claude switches through a control request on its input; its control response says
// which model is now in effect.
Result<std::string> claude_set_model(ResidentSession& s, const std::string& model) {
  // Shared by all sessions, so two requests in the same millisecond still differ, for example
  // "pm-1000-1" and "pm-1000-2".
  static std::atomic<uint64_t> counter{0};
  const std::string id = "pm-" + std::to_string(common::unix_now_ms()) + "-" +
                         std::to_string(counter.fetch_add(1) + 1);
  // Owned jointly by this call and the control_requests entry, so erasing the entry does not
  // destroy the box while it is in use here.
  auto box = std::make_shared<JsonMailbox>();
  {
    std::lock_guard lock(s.pending_mutex);
    // Tested under the same lock as the insert and before anything is written: once the output has
    // ended, no answer can come, so no box is registered and no wait begins.
    if (s.output_ended) return make_error("Claude 没有响应模型切换，请稍后再试");
    s.control_requests[id] = box;
  }
  // Takes pending_mutex itself, so it must not be called with that lock held. It runs after a
  // failed write and after a wait without a value, so the id does not linger there.
  auto unregister = [&] {
    std::lock_guard lock(s.pending_mutex);
    s.control_requests.erase(id);
  };
  Json request = {{"type", "control_request"},
                  {"request_id", id},
                  {"request", {{"subtype", "set_model"}, {"model", model}}}};
  if (Status w = write_rpc_line(s, request); !w) {
    unregister();
    return w.failure();
  }
  Json message;
  if (box->wait_until(std::chrono::steady_clock::now() + s.state->timings().rpc_short, &message) !=
      JsonMailbox::Outcome::kValue) {
    unregister();
    return make_error("Claude 没有响应模型切换，请稍后再试");
  }
  const Json* response = nullptr;
  if (message.is_object()) {
    auto it = message.find("response");
    if (it != message.end() && it->is_object()) response = &*it;
  }
  // Without a response object this is a default iterator that may not be compared, so the
  // condition below tests response first.
  auto sub = response ? response->find("subtype") : Json::const_iterator();
  if (response && sub != response->end() && sub->is_string() && *sub == "success") {
    // Starts as the requested name and gives way to a non-blank model in the inner response.
    // Asking for "opus" and being told "x-1" stores and returns "x-1".
    std::string effective = model;
    auto inner = response->find("response");
    if (inner != response->end() && inner->is_object()) {
      auto m = inner->find("model");
      if (m != inner->end() && m->is_string() && !common::is_blank(m->get<std::string>())) {
        effective = std::string(common::trim(m->get<std::string>()));
      }
    }
    std::lock_guard lock(s.state_mutex);
    s.model = effective;
    return effective;
  }
  std::string reason = "Claude 拒绝了模型切换";
  if (response) {
    auto e = response->find("error");
    if (e != response->end() && e->is_string()) reason = e->get<std::string>();
  }
  return make_error("切换模型失败：" + reason);
}

}  // namespace

// Keys are written in the order they are added here, and "models" is an array even when there is
// nothing to list.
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

// Takes the text after the equals sign. A value "a#b" in quotes, followed by # note, gives a#b,
// while a bare a#b gives a, because outside quotes the hash starts a comment.
std::string toml_line_value(std::string_view after_equals) {
  std::string_view v = common::trim(after_equals);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    // A quoted value ends at its closing quote; what follows (a comment) is not part of it.
    const size_t close = v.find(v.front(), 1);
    if (close != std::string_view::npos) return std::string(common::trim(v.substr(1, close - 1)));
  }
  // Also reached by a quoted value with no closing quote; the stripping loops below then remove
  // the stray quote.
  if (size_t hash = v.find('#'); hash != std::string_view::npos) v = v.substr(0, hash);
  v = common::trim(v);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  return std::string(common::trim(v));
}

// A line scan for the top-level "model" key, not a full TOML parse. A missing file, or no usable
// value before the first table, gives nullopt.
std::optional<std::string> codex_config_model() {
  auto text = common::read_file(platform::profile_dir() / ".codex" / "config.toml");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline leaves rest empty, which ends the loop after that line has
    // been handled.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = common::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // A table header ends the top-level keys, so a "model" inside a table such as a profile is not
    // picked up.
    if (line.front() == '[') break;
    if (!common::starts_with(line, "model")) continue;
    // Tells the key from longer ones sharing its prefix: "model_provider = x" leaves "_provider =
    // x", which does not start with an equals sign and is skipped.
    std::string_view after = common::trim_start(line.substr(5));
    if (after.empty() || after.front() != '=') continue;
    std::string value = toml_line_value(after.substr(1));
    if (!value.empty() && is_acceptable_model_name(value)) return value;
  }
  return std::nullopt;
}

// Expects a trimmed name. The limit counts bytes, so 120 pass and 121 fail, and a leading dash is
// refused although dashes are allowed further in.
bool is_valid_model_name(std::string_view model) {
  if (model.empty() || model.size() > 120 || model.front() == '-') return false;
  return common::is_ascii_name(model, ".-_:/@[]+");
}

// Asks the run registry first, then the resident session itself, whose turn pointer is set while a
// turn is running on it.
bool session_is_replying(ChatState& state, const std::string& agent_id,
                         const std::string& session_id) {
  const std::string id = normalized_session_id(session_id);
  if (busy_in_set(state, agent_id, id, session_id)) return true;
  ResidentPtr live = find_live_resident_session(state, agent_id, id);
  if (!live) return false;
  std::lock_guard lock(live->state_mutex);
  return live->turn != nullptr;
}

Result<SessionModelOptions> get_session_models(ChatState& state, const std::string& agent_id,
                                               const std::string& session_id,
                                               const std::string& cwd, EventSink* app) {
  if (!is_model_agent(agent_id)) return make_error(agent_id + " 暂不支持切换模型");
  const std::string id = normalized_session_id(session_id);
  if (agent_id == "claude-code") {
    // Listing for Claude does not start a process; a null session simply leaves the live model
    // out.
    return claude_model_options(find_live_resident_session(state, agent_id, id).get(), id);
  }
  auto s = resident_session_for_models(state, app, agent_id, id, session_id, cwd);
  PALIMAR_TRY(s);
  if (agent_id == "codex") return codex_model_options(s->get(), id, codex_model_list(s->get()));
  return acp_model_options(**s, agent_id, id);
}

Result<SessionModelOptions> set_session_model(ChatState& state, const std::string& agent_id,
                                              const std::string& session_id, const std::string& cwd,
                                              const std::string& model, EventSink* app) {
  // The permission is asked for here because apply_session_model does not ask for it on its own,
  // apart from the case where a resident process has to be started.
  if (Status s = store::require_permission(store::Capability::kExecute); !s) {
    return s.failure();
  }
  return apply_session_model(state, agent_id, session_id, cwd, model, app);
}

// The order matters: name and busy checks come before any change, and the store is written last,
// so a refused switch leaves the remembered model as it was.
Result<SessionModelOptions> apply_session_model(ChatState& state, const std::string& agent_id,
                                                const std::string& session_id,
                                                const std::string& cwd, const std::string& model,
                                                EventSink* app) {
  if (!is_model_agent(agent_id)) return make_error(agent_id + " 暂不支持切换模型");
  const std::string m(common::trim(model));
  if (!is_valid_model_name(m)) return make_error("模型名称不合法");
  const std::string id = normalized_session_id(session_id);
  if (session_is_replying(state, agent_id, session_id)) {
    return make_error("这个会话正在回复中，等这一轮结束后再切换模型");
  }
  if (agent_id == "codex") {
    auto s = resident_session_for_models(state, app, agent_id, id, session_id, cwd);
    PALIMAR_TRY(s);
    const auto list = codex_model_list(s->get());
    // An empty list means there is nothing to check against, so a well-formed name is accepted.
    bool known = list.empty();
    for (const auto& o : list) known = known || o.value == m;
    if (!known) return make_error("Codex 不支持这个模型：" + m);
    {
      // No request goes to the process here; the choice is recorded on the session and then in the
      // store.
      std::lock_guard lock((*s)->state_mutex);
      (*s)->model = m;
    }
    remember_session_model("codex", id, m);
    return codex_model_options(s->get(), id, list);
  }
  if (agent_id == "claude-code") {
    bool known = false;
    for (const auto& a : claude_model_catalog().aliases) known = known || a.value == m;
    if (!known) return make_error("Claude 不支持这个模型：" + m);
    // Without a live process the choice is only remembered. With one, a refused or unanswered
    // request returns before the store is written.
    if (ResidentPtr live = find_live_resident_session(state, agent_id, id)) {
      PALIMAR_TRY(claude_set_model(*live, m));
    }
    remember_session_model("claude-code", id, m);
    // Looked up again rather than reused, as the process may have exited since the switch.
    return claude_model_options(find_live_resident_session(state, agent_id, id).get(), id);
  }
  auto s = resident_session_for_models(state, app, agent_id, id, session_id, cwd);
  PALIMAR_TRY(s);
  ResidentSession& rs = **s;
  std::string acp_id;
  {
    // Copied under the lock because the id is needed for the request below, after the lock is
    // released.
    std::lock_guard lock(rs.state_mutex);
    acp_id = rs.session_id;
  }
  if (common::is_blank(acp_id)) return make_error("常驻会话还没有准备好");
  {
    std::lock_guard lock(rs.model_config_mutex);
    // A missing or empty option list cannot rule a name out, so the decision is left to the agent.
    // The lock ends with this block and is not held during the request.
    if (rs.model_config && !rs.model_config->options.empty()) {
      bool offered = false;
      for (const auto& c : rs.model_config->options) offered = offered || c.value == m;
      if (!offered) return make_error("该 Agent 不支持这个模型：" + m);
    }
  }
  PALIMAR_TRY(set_acp_model(rs, acp_id, m));
  remember_session_model(agent_id, id, m);
  // Built from the session's model configuration as it now stands, so current shows what that
  // holds rather than simply repeating m.
  return acp_model_options(rs, agent_id, id);
}

}  // namespace palimar::chat

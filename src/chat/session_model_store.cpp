/*
 * Keeps one in-memory table of chosen models, filled from disk on first use and written back whole
 * after a change. The public calls that use the table take g_mutex and then run load_locked, so
 * the helpers ending in _locked expect the lock to be held already. Blank and draft sessions of
 * one agent meet on a single entry, which carry_new_session_model moves once the session has a
 * real id.
 */
#include "chat/session_model_store.h"

#include <map>
#include <mutex>

#include "common/file_io.h"
#include "common/json.h"
#include "common/text.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::chat {
namespace {

// One per process, not per chat state: it guards the one session-models.json.
std::mutex g_mutex;
// Set before the read is tried, so a missing or broken file is not read again until
// reset_session_model_store clears the flag.
bool g_loaded = false;
std::map<std::string, std::string> g_models;

void load_locked() {
  if (g_loaded) return;
  g_loaded = true;
  g_models.clear();
  const auto path = session_models_path();
  auto state = common::read_file(path);
  if (!state) return;  // missing or unreadable: an empty table
  auto parsed = common::parse_json(*state);
  bool good = parsed && parsed->is_object();
  if (good) {
    // One value that is not a string rejects the whole file. g_models is filled only after this
    // pass, so no partial table is left, and get_ref below can rely on the type.
    for (const auto& [k, v] : parsed->items()) {
      if (!v.is_string()) {
        good = false;
        break;
      }
    }
  }
  if (!good) {
    // Kept for the user rather than written over by the next choice.
    (void)store::move_aside_broken(path, "session-models");
    return;
  }
  for (const auto& [k, v] : parsed->items()) {
    std::string model(common::trim(v.get_ref<const std::string&>()));
    // A name that would read as an option of the agent's program is never used.
    if (!model.empty() && is_acceptable_model_name(model)) g_models[k] = model;
  }
}

void write_locked() {
  Json out = Json::object();
  for (const auto& [k, v] : g_models) out[k] = v;
  std::error_code ec;
  std::filesystem::create_directories(session_models_path().parent_path(), ec);
  (void)common::write_file_atomic(session_models_path(), common::dump_json_pretty(out) + "\n");
}

}  // namespace

std::string normalized_session_id(std::string_view session_id) {
  std::string_view t = common::trim(session_id);
  // Both cases give the empty id, so "draft-7" of agent "codex" gets the key "codex|".
  if (t.empty() || common::starts_with(t, "draft-")) return {};
  return std::string(t);
}

std::string session_model_key(std::string_view agent_id, std::string_view session_id) {
  return std::string(agent_id) + "|" + normalized_session_id(session_id);
}

std::filesystem::path session_models_path() { return store::data_dir() / "session-models.json"; }

bool is_acceptable_model_name(std::string_view model) {
  std::string_view t = common::trim(model);
  return !t.empty() && t.front() != '-';
}

std::optional<std::string> remembered_session_model(std::string_view agent_id,
                                                    std::string_view session_id) {
  std::lock_guard lock(g_mutex);
  load_locked();
  auto it = g_models.find(session_model_key(agent_id, session_id));
  if (it == g_models.end() || common::is_blank(it->second)) return std::nullopt;
  return it->second;
}

void remember_session_model(std::string_view agent_id, std::string_view session_id,
                            std::optional<std::string_view> model) {
  std::lock_guard lock(g_mutex);
  load_locked();
  const std::string key = session_model_key(agent_id, session_id);
  if (model && !common::is_blank(*model)) {
    g_models[key] = std::string(common::trim(*model));
  } else {
    g_models.erase(key);
  }
  write_locked();
}

void carry_new_session_model(std::string_view agent_id, std::string_view session_id) {
  std::lock_guard lock(g_mutex);
  load_locked();
  const std::string id = normalized_session_id(session_id);
  // With a blank or draft id there is no key of its own to move to, so the shared entry stays.
  if (!id.empty()) {
    auto it = g_models.find(std::string(agent_id) + "|");
    if (it != g_models.end()) {
      // Copied first, because the erase destroys the string that the iterator refers to.
      std::string model = it->second;
      g_models.erase(it);
      g_models[std::string(agent_id) + "|" + id] = model;
    }
  }
  write_locked();
}

void reset_session_model_store() {
  std::lock_guard lock(g_mutex);
  g_loaded = false;
  g_models.clear();
}

}  // namespace palimar::chat

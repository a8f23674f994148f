#include "agents/sessions_list.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "agents/agent_detection.h"
#include "agents/sessions_files.h"
#include "agents/sessions_sources.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/time.h"

namespace palimar::agents {

std::vector<SessionSource> default_session_sources() {
  return {read_claude_sessions,      read_codex_sessions,        read_copilot_sessions,
          read_workbuddy_sessions,   read_codebuddy_db_sessions, read_zcode_opencode_sessions,
          read_deepseek_sessions,    read_cindy_sessions,        read_cursor_sessions,
          read_antigravity_sessions, read_minimax_sessions,      read_qoder_sessions,
          read_doubao_sessions,      read_trae_sessions};
}

namespace {

// The instant a session's time names. A date-time without an offset, as SQLite's own
// time functions write it, is in UTC.
std::optional<int64_t> instant_of(const std::string& text) {
  auto parsed = common::parse_rfc3339(text);
  if (!parsed && text.size() >= 19) parsed = common::parse_rfc3339(text + "Z");
  if (!parsed) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(parsed->time_since_epoch()).count();
}

// Antigravity records never carry a working folder; they are listed without one.
bool keeps_without_folder(const AgentSession& s) {
  return s.agent_id == "antigravity" && s.cwd.empty();
}

}  // namespace

std::vector<AgentSession> finish_session_list(std::vector<AgentSession> sessions,
                                              const AgentNameResolver& names) {
  if (names) {
    for (auto& s : sessions) {
      std::string name = names(s.agent_id);
      if (!name.empty() && name != s.agent_id) s.agent = std::move(name);
    }
  }
  std::erase_if(sessions, [](const AgentSession& s) {
    if (keeps_without_folder(s)) return false;
    const std::string_view cwd = common::trim(s.cwd);
    return cwd.empty() || !is_existing_dir_text(cwd);
  });
  // Sources give times with different offsets, so the instants are compared; the text
  // decides only between equal instants and among times that do not read.
  struct Keyed {
    std::optional<int64_t> instant;
    AgentSession session;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(sessions.size());
  for (auto& s : sessions) {
    const auto t = instant_of(s.updated_at);
    keyed.push_back({t, std::move(s)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.instant.has_value() != b.instant.has_value()) return a.instant.has_value();
    if (a.instant && *a.instant != *b.instant) return *a.instant > *b.instant;
    return a.session.updated_at > b.session.updated_at;
  });
  std::vector<AgentSession> out;
  out.reserve(std::min(keyed.size(), kMaxSessions));
  for (size_t i = 0; i < keyed.size() && i < kMaxSessions; ++i)
    out.push_back(std::move(keyed[i].session));
  return out;
}

struct SessionList::State {
  std::vector<SessionSource> sources;
  TaskSpawner spawn;
  std::mutex mutex;  // guards names, cache and stored_at
  AgentNameResolver names;
  std::optional<std::vector<AgentSession>> cache;
  std::chrono::steady_clock::time_point stored_at;
  std::atomic<bool> rescanning{false};

  bool fresh_locked(std::chrono::steady_clock::time_point now) const {
    if (!cache) return false;
    return now < stored_at || now - stored_at < kSessionCacheAge;
  }
};

SessionList::SessionList(std::vector<SessionSource> sources, AgentNameResolver names,
                         TaskSpawner spawn)
    : state_(std::make_shared<State>()) {
  state_->sources = std::move(sources);
  state_->names = std::move(names);
  state_->spawn = std::move(spawn);
}

std::vector<AgentSession> SessionList::collect() {
  AgentNameResolver names;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fresh_locked(common::clock().steady_now())) return *state_->cache;
    names = state_->names;
  }
  std::vector<AgentSession> sessions;
  for (const auto& source : state_->sources) source(sessions);
  auto result = finish_session_list(std::move(sessions), names);
  std::lock_guard lock(state_->mutex);
  state_->cache = result;
  state_->stored_at = common::clock().steady_now();
  return result;
}

std::vector<AgentSession> SessionList::list_fresh() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cache.reset();
  }
  return collect();
}

void SessionList::refresh() {
  collect();
  state_->rescanning.store(false, std::memory_order_release);
}

std::vector<AgentSession> SessionList::cached() {
  std::optional<std::vector<AgentSession>> copy;
  bool fresh = false;
  {
    std::lock_guard lock(state_->mutex);
    copy = state_->cache;
    fresh = state_->fresh_locked(common::clock().steady_now());
  }
  if (fresh) return std::move(*copy);
  if (!state_->rescanning.exchange(true, std::memory_order_acq_rel)) {
    // The task holds the state alive even when the list object goes away first.
    auto state = state_;
    SessionList self = *this;
    auto task = [self]() mutable { self.refresh(); };
    if (state->spawn) {
      state->spawn(std::move(task));
    } else {
      std::thread(std::move(task)).detach();
    }
  }
  return copy ? std::move(*copy) : std::vector<AgentSession>{};
}

SessionList& session_list() {
  static auto* list = new SessionList(default_session_sources(), agent_display_name);
  return *list;
}

std::vector<AgentSession> collect_agent_sessions() { return session_list().collect(); }
std::vector<AgentSession> list_agent_sessions() { return session_list().list_fresh(); }
std::vector<AgentSession> cached_agent_sessions() { return session_list().cached(); }
void refresh_agent_sessions() { session_list().refresh(); }

std::vector<AgentSession> retain_chat_sessions(std::vector<AgentSession> sessions, size_t limit) {
  std::vector<AgentSession> out;
  for (auto& s : sessions) {
    if (out.size() >= limit) break;
    if (s.agent_id == "codex" || s.agent_id == "opencode" || s.agent_id == "claude-code" ||
        s.agent_id == "copilot-cli")
      out.push_back(std::move(s));
  }
  return out;
}

}  // namespace palimar::agents

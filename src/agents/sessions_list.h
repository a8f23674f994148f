#pragma once
// The one list of agent sessions on this machine, read from the agents' own stores in a
// fixed order, filtered, sorted newest first, capped at 800 and kept for 30 seconds.
//
// collect_agent_sessions answers the cached list while it is fresh and reads the stores
// otherwise; list_agent_sessions always reads them; cached_agent_sessions never reads on
// the calling thread and starts at most one background rescan when the list is stale.
// The cache lock is never held while stores are read, so two collections may overlap and
// the last to finish wins.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"

namespace palimar::agents {

inline constexpr size_t kMaxSessions = 800;
inline constexpr std::chrono::seconds kSessionCacheAge{30};

using SessionSource = std::function<void(std::vector<AgentSession>&)>;
// The display name for an agent id (the catalogue's, or a discovered agent's).
using AgentNameResolver = std::function<std::string(std::string_view)>;
// Runs a task on a thread of its own.
using TaskSpawner = std::function<void(std::function<void()>)>;

// The fourteen sources in list order.
std::vector<SessionSource> default_session_sources();

// The final pass over collected records: display names, the working-folder filter, the
// sort (newest instant first; equal instants by text, then collection order) and the cap.
std::vector<AgentSession> finish_session_list(std::vector<AgentSession> sessions,
                                              const AgentNameResolver& names);

class SessionList {
 public:
  // Empty `names` keeps the sources' own agent names; empty `spawn` starts a detached
  // thread. Time comes from the process-wide clock.
  SessionList(std::vector<SessionSource> sources, AgentNameResolver names, TaskSpawner spawn = {});

  std::vector<AgentSession> collect();
  std::vector<AgentSession> list_fresh();
  std::vector<AgentSession> cached();
  // The body of the background rescan.
  void refresh();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process-wide list over the default sources, named as detection names the agents.
SessionList& session_list();

std::vector<AgentSession> collect_agent_sessions();
std::vector<AgentSession> list_agent_sessions();
std::vector<AgentSession> cached_agent_sessions();
void refresh_agent_sessions();

// The sessions of the four agents whose sessions can be continued in chat, in order,
// at most `limit` of them.
std::vector<AgentSession> retain_chat_sessions(std::vector<AgentSession> sessions, size_t limit);

}  // namespace palimar::agents

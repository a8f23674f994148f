#pragma once
// One conversation an agent had on this machine, as read from that agent's own logs or
// database. Every field is always present; texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace palimar::agents {

struct AgentSession {
  std::string id;
  std::string agent_id;
  std::string agent;
  std::string title;
  std::string project;
  std::string cwd;
  std::string updated_at;
  uint64_t message_count = 0;
  std::string source;
  int64_t tokens = 0;

  bool operator==(const AgentSession&) const = default;
};

// The record as a JSON object with the ten keys in field order.
OrderedJson agent_session_json(const AgentSession& session);
// A JSON array of agent_session_json objects, in list order.
OrderedJson agent_sessions_json(const std::vector<AgentSession>& sessions);

}  // namespace palimar::agents

#include "agents/sessions_record.h"

namespace palimar::agents {

OrderedJson agent_session_json(const AgentSession& s) {
  OrderedJson o = OrderedJson::object();
  o["id"] = s.id;
  o["agentId"] = s.agent_id;
  o["agent"] = s.agent;
  o["title"] = s.title;
  o["project"] = s.project;
  o["cwd"] = s.cwd;
  o["updatedAt"] = s.updated_at;
  o["messageCount"] = s.message_count;
  o["source"] = s.source;
  o["tokens"] = s.tokens;
  return o;
}

OrderedJson agent_sessions_json(const std::vector<AgentSession>& sessions) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& s : sessions) arr.push_back(agent_session_json(s));
  return arr;
}

}  // namespace palimar::agents

/*
 * Adds token counts to a sorted list of quarter-hour totals, and turns session records into JSON
 * objects whose keys are set in the order of the record's fields.
 */
#include "agents/sessions_record.h"

#include <algorithm>

#include "common/saturating.h"

namespace palimar::agents {

void add_timed_tokens(std::vector<TimedTokens>& list, int64_t at_seconds, int64_t tokens) {
  if (tokens == 0) return;
  // Floor division: a time before 1970 still falls in the quarter that holds it.
  int64_t q = at_seconds / kTokenQuarterSeconds;
  // C++ division rounds toward zero: -1 gives quarter 0 with remainder -1, so stepping down to
  // quarter -1 yields the start -900.
  if (at_seconds % kTokenQuarterSeconds < 0) --q;
  const int64_t from = q * kTokenQuarterSeconds;
  // The binary search needs a list already sorted by start. It yields either the quarter itself or
  // the place where an insert keeps that order.
  auto it = std::lower_bound(list.begin(), list.end(), from,
                             [](const TimedTokens& t, int64_t f) { return t.from < f; });
  if (it != list.end() && it->from == from)
    it->tokens = common::saturating_add(it->tokens, tokens);
  else
    list.insert(it, TimedTokens{from, tokens});
}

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

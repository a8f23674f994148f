#pragma once
// One conversation an agent had on this machine, as read from that agent's own logs or
// database. Every field is always present; texts are UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace palimar::agents {

// Tokens used within one quarter of an hour, keyed by the instant the quarter starts
// (seconds since 1970). Every zone's offset is a whole number of quarters, so a quarter
// never straddles a local midnight.
struct TimedTokens {
  int64_t from = 0;
  int64_t tokens = 0;

  bool operator==(const TimedTokens&) const = default;
};

inline constexpr int64_t kTokenQuarterSeconds = 900;

// Adds tokens used at `at_seconds` to its quarter, keeping the list ordered by quarter.
void add_timed_tokens(std::vector<TimedTokens>& list, int64_t at_seconds, int64_t tokens);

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
  // The part of `tokens` whose usage lines carry their own time, by quarter; the rest
  // belongs to `updated_at`. Not written out.
  std::vector<TimedTokens> timed_tokens;

  bool operator==(const AgentSession&) const = default;
};

// The record as a JSON object with the ten keys in field order (`timed_tokens` is not one).
OrderedJson agent_session_json(const AgentSession& session);
// A JSON array of agent_session_json objects, in list order.
OrderedJson agent_sessions_json(const std::vector<AgentSession>& sessions);

}  // namespace palimar::agents

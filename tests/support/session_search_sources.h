#pragma once
// A workspace search over a list of sessions alone, their transcripts read from disk.

#include <vector>

#include "agents/global_search.h"

namespace palimar::testing {

class SessionSearchSources final : public agents::SearchSources {
 public:
  explicit SessionSearchSources(const std::vector<agents::AgentSession>& sessions)
      : sessions_(sessions) {}
  std::vector<store::Project> projects() const override { return {}; }
  store::LedgerList ledger() const override { return nullptr; }
  std::vector<agents::SearchTodo> todos(const store::LedgerList&) const override { return {}; }
  std::vector<agents::AgentSession> sessions() const override { return sessions_; }
  std::vector<agents::SessionMessage> transcript(const agents::AgentSession& session,
                                                 size_t limit) const override {
    return agents::read_agent_transcript(session, limit);
  }

 private:
  const std::vector<agents::AgentSession>& sessions_;
};

}  // namespace palimar::testing

// Commands of usage, search, file search, discovery and the conversation export.
#include <exception>
#include <vector>

#include "agents/conversation_export.h"
#include "agents/global_search.h"
#include "agents/project_discovery.h"
#include "agents/project_files.h"
#include "agents/sessions_list.h"
#include "agents/transcript_reader.h"
#include "app/builtin_handlers.h"
#include "app/list_or_empty.h"
#include "app/logs.h"
#include "store/ledger.h"
#include "store/permissions.h"
#include "usage/usage_report.h"
#include "work/todos.h"

namespace palimar::app {

std::vector<store::Project> WorkspaceSearchSources::projects() const {
  return store::load_projects();
}

store::LedgerList WorkspaceSearchSources::ledger() const { return store::read_ledger(); }

std::vector<agents::SearchTodo> WorkspaceSearchSources::todos(
    const store::LedgerList& ledger) const {
  if (!services_ || !ledger) return {};
  return agents::search_todos(work::todos_to_value(services_->derive_todos(ledger)));
}

std::vector<agents::AgentSession> WorkspaceSearchSources::sessions() const {
  return agents::collect_agent_sessions();
}

std::vector<agents::SessionMessage> WorkspaceSearchSources::transcript(
    const agents::AgentSession& session, size_t limit) const {
  return agents::read_agent_transcript(session, limit);
}

void register_usage_handlers(HandlerRegistry& r, std::shared_ptr<const Subsystems> services) {
  using Ctx = const CommandContext&;
  r.add("usage_report", [services](Ctx, int64_t days, std::string provider, std::string model) {
    // The working time of the window comes from the todos and the ledger as they
    // stand now, as the snapshot's all-time figures do.
    const store::LedgerList ledger = store::read_ledger();
    std::vector<agents::TimingTodo> todos;
    if (services && ledger)
      todos = agents::timing_todos(work::todos_to_value(services->derive_todos(ledger)));
    return usage::usage_report(days, provider, model, std::move(todos),
                               ledger ? *ledger : std::vector<store::LedgerEntry>{});
  });
  r.add("global_search", [services](Ctx, std::string query, std::optional<uint64_t> limit) {
    return list_or_empty("global_search", [&] {
      return agents::search_hits_ordered_json(agents::search_workspace(
          query, agents::search_limit(limit), WorkspaceSearchSources(services)));
    });
  });
  r.add("search_project_files", [](Ctx, std::string query, std::optional<uint64_t> limit) {
    if (!store::load_permissions().read) return OrderedJson::array();
    return list_or_empty("search_project_files", [&] {
      return agents::project_file_hits_json(agents::find_project_files(query, limit));
    });
  });
  r.add("discover_projects", [](Ctx) {
    return list_or_empty("discover_projects", [] {
      return agents::project_candidates_json(agents::scan_project_candidates());
    });
  });
  r.add("export_project_conversations", [](Ctx, std::string project_id) {
    return agents::export_project_conversations(project_id);
  });
}

}  // namespace palimar::app

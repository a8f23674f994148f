#pragma once
// The one layer that puts every subsystem's commands into the registry: the subsystems
// offer plain operations and know nothing of the dispatcher; each
// `register_<subsystem>_handlers` (app/handlers_<subsystem>.cpp) binds a subsystem's
// operations to its rows, and register_builtin_handlers calls them all.

#include <memory>

#include "agents/global_search.h"
#include "app/command_registry.h"
#include "app/subsystems.h"
#include "assistant/assistant.h"
#include "companion/companion.h"
#include "companion/delegate.h"
#include "inject/contract_writer.h"
#include "work/todo_runs.h"

namespace palimar::gateway {
class GatewayService;
}  // namespace palimar::gateway

namespace palimar::chat {
class ChatState;
}  // namespace palimar::chat

namespace palimar::git {
struct GithubEndpoint;
}  // namespace palimar::git

namespace palimar::app {

class Application;
class WindowController;
struct Updater;

// Every command of every subsystem, bound to what the application gives them.
void register_builtin_handlers(HandlerRegistry& registry, Application& app);

// The handlers of the data-directory paths (logs_dir_path).
void register_path_handlers(HandlerRegistry& registry);
// Project registration and removal go through the services' project hooks.
void register_store_handlers(HandlerRegistry& registry, std::shared_ptr<const Subsystems> services);
void register_app_handlers(HandlerRegistry& registry, WindowController& windows);
void register_agent_handlers(HandlerRegistry& registry);
// Every command that writes instruction files queues on `writer`.
void register_inject_handlers(HandlerRegistry& registry, inject::ContractWriter& writer);
void register_gateway_handlers(HandlerRegistry& registry, gateway::GatewayService& service);
void register_git_handlers(HandlerRegistry& registry, const git::GithubEndpoint& github);
// Runs are launched through `launches` and watched among `runs`; both outlive the registry.
void register_work_handlers(HandlerRegistry& registry, work::TodoRuns& runs,
                            work::DispatchHost& launches);
void register_update_handlers(HandlerRegistry& registry, Updater& updater);

// Usage, search, file search, discovery and the export; search reads todos through the
// services.
void register_usage_handlers(HandlerRegistry& registry, std::shared_ptr<const Subsystems> services);
void register_chat_handlers(HandlerRegistry& registry, chat::ChatState& chat);

// The API assistant's commands, on the application's assistant; its launches go through
// `launches` and are watched among `runs`.
void register_assistant_handlers(HandlerRegistry& registry,
                                 std::shared_ptr<const Subsystems> services,
                                 assistant::Assistant& assistant, work::TodoRuns& runs,
                                 work::DispatchHost& launches);

// get_snapshot and drop_paths.
void register_snapshot_handlers(HandlerRegistry& registry,
                                std::shared_ptr<const Subsystems> services);

// The companion server's, pairing's and the relays' commands; a restarted server acts
// through `desktop`.
void register_companion_handlers(HandlerRegistry& registry, companion::Companion& companion,
                                 std::shared_ptr<companion::CompanionDelegate> desktop);
// Where the workspace search looks: the projects, the ledger, the todos and the sessions.
class WorkspaceSearchSources final : public agents::SearchSources {
 public:
  explicit WorkspaceSearchSources(std::shared_ptr<const Subsystems> services)
      : services_(std::move(services)) {}
  std::vector<store::Project> projects() const override;
  store::LedgerList ledger() const override;
  std::vector<agents::SearchTodo> todos(const store::LedgerList& ledger) const override;
  std::vector<agents::AgentSession> sessions() const override;
  std::vector<agents::SessionMessage> transcript(const agents::AgentSession& session,
                                                 size_t limit) const override;

 private:
  std::shared_ptr<const Subsystems> services_;
};
// Starts the companion server on the configured port; a failure loses only the companion.
void run_companion_startup(companion::Companion& companion,
                           std::shared_ptr<companion::CompanionDelegate> desktop);

}  // namespace palimar::app

#pragma once
// The agent manager's tools: the catalogue of 43 names with the modes that allow each,
// the gate (mode, then the capability of permissions.json), the shared argument rules
// and the dispatch to each tool. Every tool answers plain text, success or failure.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::assistant {

enum class ToolClass { kRead, kManage, kExecute };

struct ToolEntry {
  std::string_view name;
  ToolClass klass;  // read tools run in every mode, execute tools only in "execute"
};

// The 43 tools in the order the system prompt lists them.
const std::vector<ToolEntry>& tool_catalogue();
const ToolEntry* find_tool(std::string_view name);

// Where fetch_url and install_skill_from_url may go beyond public servers with the
// system's roots: nowhere in the program; tests reach their loopback stand-ins.
struct FetchReach {
  bool allow_loopback = false;
  std::string extra_trust_anchor_pem;
};
// What the tools call of work tracking and usage, which live elsewhere. Every entry has a
// default; those of work tracking answer the not-ready text until linked.
struct ToolLinks {
  std::function<OrderedJson(const store::LedgerList&)> derive_todos;
  std::function<Status(const std::string& todo_id, const std::string& status)> set_todo_status;
  std::function<Status(const std::string& todo_id)> delete_todo_records;
  std::function<Result<std::string>(const std::string& todo_id)> describe_todo_executor;
  // The launch's message.
  std::function<Result<std::string>(const std::string& todo_id,
                                    const std::optional<std::string>& agent_id,
                                    const std::string& extra_instruction)>
      run_todo;
  // Starts the supervised hand-over; its start text.
  std::function<Result<std::string>(const std::string& todo_id)> dispatch_todo;
  // Rewrites every project's todo inbox; failures are the caller's to ignore.
  std::function<void()> refresh_todo_inboxes;
  // Appends an entry written by the program itself; the entry as written.
  std::function<Result<store::LedgerEntry>(const std::string& project, const std::string& kind,
                                           const std::string& content)>
      append_app_entry;
  std::function<OrderedJson()> build_usage_summary;
  std::function<OrderedJson(const std::vector<store::Project>&, const OrderedJson& todos,
                            const store::LedgerList&)>
      compute_project_timing;
  std::function<int64_t(const store::LedgerList&)> today_work_minutes;
  std::function<OrderedJson()> summarize_todo_usage;
  std::function<std::vector<std::string>(const std::string& agent_id)> agent_contract_files;
  // Re-render one agent, or every agent of a pool, on the application's instruction-file writer.
  std::function<void(const std::string& agent_id)> resync_agent_context;
  std::function<void(const std::string& pool_id)> resync_pool_agents;
  // What registering a project calls of the git guard, detection and injection.
  std::shared_ptr<const store::ProjectHooks> project_hooks;
  // Where fetch_url and install_skill_from_url may go.
  FetchReach fetch_reach;

  ToolLinks();
};

// The one text every tool result, the context and the commit diff pass through before
// they reach the model: secret lines and secret shapes masked.
std::string mask_for_model(std::string_view text);

// The gate, the lookup and the tool. Never throws; every bad input is a failure text.
Result<std::string> run_assistant_tool(const ToolLinks& links, std::string_view mode,
                                       std::string_view tool, const Json& args);

// Argument rules shared by the tools.
std::optional<std::string> string_arg(const Json& args, std::string_view key);
std::vector<std::string> string_list_arg(const Json& args, std::string_view key);
std::optional<uint64_t> count_arg(const Json& args, std::string_view key);
bool flag_arg(const Json& args, std::string_view key);
Result<store::Project> project_arg(const Json& args);

// Tools of their own files.
// The time a command may run before its process group is ended.
inline constexpr std::chrono::milliseconds kShellTimeout{120000};
Result<std::string> run_shell_command(std::string_view command, std::optional<std::string> cwd,
                                      std::chrono::milliseconds timeout = kShellTimeout);
Result<std::string> fetch_url_text(std::string_view url, const FetchReach& reach,
                                   bool https_only = false);
Result<std::string> search_skill_packages(std::string_view query);
Result<std::string> install_skill_from_url(const Json& args, const FetchReach& reach);

}  // namespace palimar::assistant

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
#include "work/todos.h"

namespace palimar::assistant {

enum class ToolClass { kRead, kManage, kExecute };

struct ToolEntry {
  std::string_view name;
  ToolClass klass;  // read tools run in every mode, execute tools only in the execute mode
};

// How far the agent manager may act: query, change records, or run on the machine.
enum class AssistantMode { kRead, kManage, kExecute };
// "read", "manage" or "execute" exactly; none for any other text.
std::optional<AssistantMode> parse_assistant_mode(std::string_view text);
std::string_view assistant_mode_text(AssistantMode mode);

// The 43 tools in the order the system prompt lists them.
const std::vector<ToolEntry>& tool_catalogue();
const ToolEntry* find_tool(std::string_view name);

// Where fetch_url and install_skill_from_url may go beyond public servers with the
// system's roots: nowhere in the program; tests reach their loopback stand-ins.
struct FetchReach {
  bool allow_loopback = false;
  std::string extra_trust_anchor_pem;
};
// What the tools call of the application around them: work tracking, usage and the
// instruction-file writer as the application links them, and its runs. The application
// implements it; the tools never reach those parts another way.
class ToolLinks {
 public:
  virtual ~ToolLinks() = default;

  virtual std::vector<work::Todo> derive_todos(const store::LedgerList& ledger) const = 0;
  virtual Status set_todo_status(const std::string& todo_id, const std::string& status) const = 0;
  virtual Status delete_todo_records(const std::string& todo_id) const = 0;
  virtual Result<std::string> describe_todo_executor(const std::string& todo_id) const = 0;
  // Launches the project's agent and watches the run; the launch's message.
  virtual Result<std::string> run_todo(const std::string& todo_id,
                                       const std::optional<std::string>& agent_id,
                                       const std::string& extra_instruction) const = 0;
  // Starts the supervised hand-over; its start text.
  virtual Result<std::string> dispatch_todo(const std::string& todo_id) const = 0;
  // Rewrites every project's todo inbox; failures are the caller's to ignore.
  virtual void refresh_todo_inboxes() const = 0;
  // Appends an entry written by the program itself; the entry as written.
  virtual Result<store::LedgerEntry> append_app_entry(const std::string& project,
                                                      const std::string& kind,
                                                      const std::string& content) const = 0;

  // UsageRow objects of the last 30 days.
  virtual OrderedJson build_usage_summary() const = 0;
  // One ProjectTiming object per project.
  virtual OrderedJson compute_project_timing(const std::vector<store::Project>& projects,
                                             const std::vector<work::Todo>& todos,
                                             const store::LedgerList& ledger) const = 0;
  virtual int64_t today_work_minutes(const store::LedgerList& ledger) const = 0;
  // TodoUsage objects.
  virtual OrderedJson summarize_todo_usage() const = 0;

  virtual std::vector<std::string> agent_contract_files(const std::string& agent_id) const = 0;
  // Re-render one agent, or every agent of a pool, on the application's instruction-file
  // writer.
  virtual void resync_agent_context(const std::string& agent_id) const = 0;
  virtual void resync_pool_agents(const std::string& pool_id) const = 0;
  // What registering a project calls of the git guard, detection and injection.
  virtual const store::ProjectHooks& project_hooks() const = 0;
  // Where fetch_url and install_skill_from_url may go: public servers only.
  virtual FetchReach fetch_reach() const { return {}; }
};

// The one text every tool result, the context and the commit diff pass through before
// they reach the model: secret lines and secret shapes masked.
std::string mask_for_model(std::string_view text);

// The gate, the lookup and the tool. Never throws; every bad input is a failure text.
Result<std::string> run_assistant_tool(const ToolLinks& links, AssistantMode mode,
                                       std::string_view tool, const Json& args);
// The same with the mode named by its text; a text that names no mode allows no tool.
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

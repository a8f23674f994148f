#include "work/inbox.h"

#include <mutex>
#include <set>
#include <system_error>

#include "common/file_io.h"
#include "common/json.h"
#include "common/own_writes.h"
#include "common/text.h"
#include "git/ledger_records.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

// Result files are written by agents; anything larger is not a one-sentence result.
constexpr size_t kMaxResultBytes = 1 << 20;

// One per process, with the set below: both belong to the result files on disk, which
// any application of the process may come to merge.
std::mutex& ingest_mutex() {
  static std::mutex m;
  return m;
}

// Files whose merge went through but which could not be removed: the same bytes must not
// be merged a second time (each merge appends a "todo_update").
std::set<std::pair<std::string, std::string>>& merged_undeletable() {
  static std::set<std::pair<std::string, std::string>> s;
  return s;
}

bool has_control_or_separator(std::string_view id) {
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return true;
  return false;
}

std::string one_line(std::string_view text) { return common::replace_all(text, "\n", " "); }

}  // namespace

fs::path todo_inbox_path(const std::string& project_name) {
  return store::inbox_dir() / (store::sanitize_file_name(project_name) + ".todos.md");
}

std::string render_todo_inbox(const std::string& project_name, const std::vector<Todo>& todos) {
  std::string items;
  for (const Todo& t : todos) {
    if (t.project != project_name || t.status == "done") continue;
    const char* mark = t.status == "doing" ? "[~]" : t.status == "failed" ? "[!]" : "[ ]";
    items += "- ";
    items += mark;
    items += " (todo:" + t.id + ") " + one_line(t.content) + "\n";
  }
  if (items.empty()) return {};
  return "# " + project_name + " · 当前待办\n\n" + items +
         "\n完成后请按契约追加 todo_update，status 为 done；开始处理时写 doing。\n";
}

Status write_todo_inbox(const std::string& project_name, const std::vector<Todo>& todos) {
  const fs::path path = todo_inbox_path(project_name);
  const std::string text = render_todo_inbox(project_name, todos);
  if (text.empty()) {
    std::error_code ec;
    fs::remove(path, ec);
    return {};
  }
  if (auto current = common::read_file(path); current && *current == text) return {};
  if (Status s = common::write_file_atomic(path, text); !s)
    return make_error("写入待办清单失败：" + s.error());
  return {};
}

void write_all_todo_inboxes() {
  const auto todos = derive_todos();
  for (const store::Project& p : store::load_projects()) (void)write_todo_inbox(p.name, todos);
}

std::optional<fs::path> todo_result_path(const std::string& project_dir,
                                         const std::string& todo_id) {
  if (todo_id.empty() || project_dir.empty() || has_control_or_separator(todo_id) ||
      todo_id == "." || todo_id == "..")
    return std::nullopt;
  return fs::path(project_dir) / ".palimar" / ("todo-" + todo_id + ".json");
}

std::optional<TodoResult> parse_todo_result(std::string_view text) {
  auto doc = common::parse_json(text);
  if (!doc) return std::nullopt;
  TodoResult r{"done", "Agent", ""};
  if (doc->is_object()) {
    if (auto it = doc->find("status"); it != doc->end() && it->is_string()) {
      r.status = it->get<std::string>();
      if (r.status != "done" && r.status != "failed") return std::nullopt;
    }
    if (auto it = doc->find("agent"); it != doc->end() && it->is_string())
      r.agent = it->get<std::string>();
    if (auto it = doc->find("summary"); it != doc->end() && it->is_string())
      r.summary = it->get<std::string>();
  }
  return r;
}

bool ingest_todo_result(const std::string& todo_id, const std::string& project_dir,
                        const std::string& project_name) {
  std::lock_guard lock(ingest_mutex());
  const auto path = todo_result_path(project_dir, todo_id);
  if (!path) return false;
  // Only a regular file, never through a link, and never more than a result can be.
  auto text = common::read_regular_file_prefix(*path, kMaxResultBytes + 1, false);
  if (!text || text->size() > kMaxResultBytes) return false;
  if (merged_undeletable().count({path->string(), *text})) return false;
  auto result = parse_todo_result(*text);
  if (!result) return false;

  store::LedgerEntry update;
  update.kind = "todo_update";
  update.timestamp = git::now_rfc3339();
  update.project = project_name;
  update.agent = result->agent;
  update.summary = result->summary;
  update.todo_id = todo_id;
  update.status = result->status;
  if (!store::append_program_entry(update)) return false;

  if (!common::is_blank(result->summary)) {
    store::LedgerEntry record;
    record.kind = "agent_record";
    record.timestamp = git::now_rfc3339();
    record.project = project_name;
    record.agent = result->agent;
    record.summary = common::truncate_code_points(result->summary, 80);
    (void)store::append_program_entry(record);
  }
  // A failure the agent explains is the todo's reason, as an exit code would be.
  if (result->status == "failed" && !common::is_blank(result->summary))
    mark_todo_failed(todo_id, common::truncate_code_points(common::trim(result->summary), 200));
  else
    (void)set_todo_status(todo_id, result->status, std::nullopt);
  std::error_code ec;
  {
    // Taking the merged file away is our change in the project, not the user's.
    const common::OwnWrite ours(*path);
    fs::remove(*path, ec);
  }
  if (ec) merged_undeletable().insert({path->string(), *text});
  return true;
}

}  // namespace palimar::work

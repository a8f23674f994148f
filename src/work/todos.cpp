#include "work/todos.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "git/ledger_records.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::work {
namespace {

using git::now_rfc3339;

std::mutex& states_mutex() {
  static std::mutex m;
  return m;
}

template <class T>
bool read_key(const Json& object, const char* key, T& out, bool required,
              Result<T> (*reader)(const Json&)) {
  auto it = object.find(key);
  if (it == object.end()) return !required;
  auto value = reader(*it);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

std::optional<TodoState> state_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  TodoState s;
  if (!read_key<std::string>(v, "status", s.status, true, common::read_string<Json>) ||
      !read_key<std::string>(v, "content", s.content, true, common::read_string<Json>) ||
      !read_key<std::string>(v, "updatedAt", s.updated_at, true, common::read_string<Json>) ||
      !read_key<bool>(v, "supervised", s.supervised, false, common::read_bool<Json>) ||
      !read_key<std::vector<std::string>>(v, "dependsOn", s.depends_on, false,
                                          common::read_string_list<Json>) ||
      !read_key<uint32_t>(v, "attempts", s.attempts, false, common::read_u32<Json>) ||
      !read_key<std::string>(v, "lastError", s.last_error, false, common::read_string<Json>) ||
      !read_key<std::string>(v, "dispatchStage", s.dispatch_stage, false,
                             common::read_string<Json>) ||
      !read_key<std::string>(v, "dispatchAgent", s.dispatch_agent, false,
                             common::read_string<Json>) ||
      !read_key<std::string>(v, "dispatchAt", s.dispatch_at, false, common::read_string<Json>))
    return std::nullopt;
  return s;
}

OrderedJson state_to_value(const TodoState& s) {
  OrderedJson o = OrderedJson::object();
  o["status"] = s.status;
  o["content"] = s.content;
  o["updatedAt"] = s.updated_at;
  o["supervised"] = s.supervised;
  o["dependsOn"] = s.depends_on;
  o["attempts"] = s.attempts;
  o["lastError"] = s.last_error;
  o["dispatchStage"] = s.dispatch_stage;
  o["dispatchAgent"] = s.dispatch_agent;
  o["dispatchAt"] = s.dispatch_at;
  return o;
}

Status write_states(const TodoStates& states) {
  if (Status s = common::write_file_atomic(todo_states_path(), serialize_todo_states(states)); !s)
    return make_error("保存待办状态失败：" + s.error());
  store::bump_change_counter();
  return {};
}

// Missing: an empty map that may be written. Damaged: moved aside first (when that fails
// the write is refused, so the damaged copy is never lost).
Result<TodoStates> load_for_update() {
  const auto path = todo_states_path();
  common::FileRead read = common::read_file_state(path);
  if (read.state == common::ReadState::kMissing) return TodoStates{};
  if (read.state == common::ReadState::kFailed)
    return make_error("保存待办状态失败：" + read.error);
  if (auto parsed = parse_todo_states(read.data)) return std::move(*parsed);
  if (Status s = store::move_aside_broken(path, "todos"); !s)
    return make_error("保存待办状态失败：" + s.error());
  return TodoStates{};
}

bool state_is_at_least_as_new(const std::string& state_time, const std::string& todo_time,
                              const std::optional<common::SystemTime>& todo_instant) {
  if (todo_instant) {
    if (auto s = common::parse_rfc3339(state_time)) return *s >= *todo_instant;
  }
  return state_time >= todo_time;
}

int status_group(std::string_view status) {
  if (status == "doing" || status == "failed") return 0;
  if (status == "open") return 1;
  return 2;
}

}  // namespace

bool is_todo_status(std::string_view s) {
  return s == "open" || s == "doing" || s == "done" || s == "failed";
}

std::filesystem::path todo_states_path() { return store::data_dir() / "todos.json"; }

std::optional<TodoStates> parse_todo_states(std::string_view text) {
  auto root = common::parse_json(text);
  if (!root || !root->is_object()) return std::nullopt;
  TodoStates out;
  for (auto it = root->begin(); it != root->end(); ++it) {
    auto state = state_from_json(it.value());
    if (!state) return std::nullopt;
    out.emplace(it.key(), std::move(*state));
  }
  return out;
}

namespace {

// The parsed file, reused while the file is the same one: every writer replaces it by a
// rename (a new inode), and any other change moves its size or modification time.
struct StatesCache {
  std::mutex mutex;
  bool filled = false;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  std::shared_ptr<const TodoStates> states;
};

StatesCache& states_cache() {
  static StatesCache c;
  return c;
}

std::shared_ptr<const TodoStates> cached_states() {
  const std::string path = todo_states_path().string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::make_shared<const TodoStates>();
  const int64_t mtime =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  StatesCache& c = states_cache();
  {
    std::lock_guard lock(c.mutex);
    if (c.filled && c.path == path && c.dev == st.st_dev && c.ino == st.st_ino &&
        c.size == st.st_size && c.mtime_ns == mtime)
      return c.states;
  }
  auto read = common::read_file(path);
  auto states = std::make_shared<const TodoStates>(
      read ? parse_todo_states(*read).value_or(TodoStates{}) : TodoStates{});
  std::lock_guard lock(c.mutex);
  c.filled = true;
  c.path = path;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.size = st.st_size;
  c.mtime_ns = mtime;
  c.states = states;
  return states;
}

}  // namespace

TodoStates load_todo_states() { return *cached_states(); }

std::string indented_object_of(
    const std::vector<std::pair<const std::string*, OrderedJson>>& members) {
  // Written member by member: an ordered object finds its keys by a linear search, so
  // building one of many thousand ids would take quadratic time.
  if (members.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += "  " + common::quote_json(*members[i].first) + ": ";
    out += common::replace_all(common::dump_json_pretty(members[i].second), "\n", "\n  ");
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}";
}

std::string serialize_todo_states(const TodoStates& states) {
  std::vector<std::pair<const std::string*, OrderedJson>> members;
  members.reserve(states.size());
  for (const auto& [id, state] : states) members.emplace_back(&id, state_to_value(state));
  return indented_object_of(members);
}

Status save_todo_states(const TodoStates& states) {
  std::lock_guard lock(states_mutex());
  return write_states(states);
}

Status update_todo_states(const std::function<bool(TodoStates&)>& change) {
  std::lock_guard lock(states_mutex());
  auto states = load_for_update();
  if (!states) return make_error(states.error());
  if (!change(*states)) return {};
  return write_states(*states);
}

Status set_todo_status(const std::string& id, const std::string& status,
                       const std::optional<std::string>& content) {
  if (!is_todo_status(status)) return make_error("未知的待办状态");
  return update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    s.status = status;
    s.updated_at = now_rfc3339();
    if (status != "doing") s.supervised = false;
    if (content) s.content = *content;
    return true;
  });
}

Status reopen_todo(const std::string& id) {
  return update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    s.status = "open";
    s.last_error.clear();
    s.updated_at = now_rfc3339();
    s.supervised = false;
    return true;
  });
}

void remove_todo_state(const std::string& id) {
  (void)update_todo_states([&](TodoStates& states) { return states.erase(id) > 0; });
}

void mark_todo_failed(const std::string& id, const std::string& reason) {
  (void)update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    s.status = "failed";
    if (s.attempts < std::numeric_limits<uint32_t>::max()) ++s.attempts;
    s.last_error = reason;
    s.updated_at = now_rfc3339();
    s.supervised = false;
    return true;
  });
}

void record_dispatch_stage(const std::string& id, const std::optional<std::string>& agent,
                           const std::string& stage) {
  (void)update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    s.dispatch_stage = stage;
    s.dispatch_agent = agent.value_or("");
    s.dispatch_at = now_rfc3339();
    return true;
  });
}

void set_todo_supervised(const std::string& id, bool on) {
  (void)update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    if (on) {
      if (s.status.empty()) s.status = "doing";
      s.updated_at = now_rfc3339();
    }
    s.supervised = on;
    return true;
  });
}

Status set_todo_dependency_list(const std::string& id, const std::vector<std::string>& depends_on) {
  return update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    s.depends_on = depends_on;
    s.updated_at = now_rfc3339();
    return true;
  });
}

std::vector<Todo> derive_todos_with(const std::vector<store::LedgerEntry>& entries,
                                    const TodoStates& states) {
  std::vector<Todo> todos;
  // The first todo of each id: an update moves only that one.
  std::unordered_map<std::string_view, size_t> first_by_id;
  first_by_id.reserve(entries.size() / 4 + 16);
  for (const store::LedgerEntry& e : entries) {
    if (auto t = e.extra.find("trusted");
        t != e.extra.end() && t->second.is_boolean() && !t->second.get<bool>())
      continue;
    if (e.kind == "todo") {
      Todo t;
      t.id = e.id;
      t.project = e.project;
      t.content = e.summary;
      t.attachments = e.attachments;
      t.status = "open";
      t.created_at = e.timestamp;
      t.updated_at = e.timestamp;
      t.source = e.agent == "Palimar" ? "user" : "agent";
      t.depends_on = e.depends_on;
      first_by_id.emplace(e.id, todos.size());
      todos.push_back(std::move(t));
    } else if (e.kind == "todo_update") {
      if (e.todo_id.empty() || !is_todo_status(e.status)) continue;
      auto it = first_by_id.find(e.todo_id);
      if (it == first_by_id.end()) continue;
      Todo& t = todos[it->second];
      t.status = e.status;
      t.updated_at = e.timestamp;
      t.source = "agent";
    }
  }
  first_by_id.clear();  // its keys point into todos, which move below

  if (!states.empty()) {
    for (Todo& t : todos) {
      auto it = states.find(t.id);
      if (it == states.end()) continue;
      const TodoState& s = it->second;
      const bool newer =
          state_is_at_least_as_new(s.updated_at, t.updated_at, common::parse_rfc3339(t.updated_at));
      if (newer && is_todo_status(s.status)) {
        t.status = s.status;
        t.supervised = s.supervised && s.status != "done";
      }
      if (!common::is_blank(s.content)) t.content = s.content;
      if (!s.depends_on.empty()) t.depends_on = s.depends_on;
      t.attempts = std::max(t.attempts, s.attempts);
      if (!common::is_blank(s.last_error)) t.last_error = s.last_error;
      if (!common::is_blank(s.dispatch_stage)) {
        t.dispatch_stage = s.dispatch_stage;
        t.dispatch_agent = s.dispatch_agent;
        t.dispatch_at = s.dispatch_at;
      }
      if (newer) {
        t.updated_at = s.updated_at;
        t.source = "user";
      }
    }
  }

  {
    std::unordered_map<std::string_view, std::string_view> status_by_id;
    status_by_id.reserve(todos.size());
    for (const Todo& t : todos) status_by_id[t.id] = t.status;
    for (Todo& t : todos) {
      for (const std::string& dep : t.depends_on) {
        auto it = status_by_id.find(dep);
        if (it == status_by_id.end() || it->second != "done") t.blocked_by.push_back(dep);
      }
      t.ready = t.status == "open" && t.blocked_by.empty();
    }
  }

  std::vector<size_t> order(todos.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<int> group(todos.size());
  for (size_t i = 0; i < todos.size(); ++i) group[i] = status_group(todos[i].status);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (group[a] != group[b]) return group[a] < group[b];
    if (todos[a].ready != todos[b].ready) return todos[a].ready;
    return todos[a].created_at > todos[b].created_at;
  });
  std::vector<Todo> sorted;
  sorted.reserve(todos.size());
  for (size_t i : order) sorted.push_back(std::move(todos[i]));
  return sorted;
}

std::vector<Todo> derive_todos(const std::vector<store::LedgerEntry>& entries) {
  return derive_todos_with(entries, *cached_states());
}

std::vector<Todo> derive_todos() { return derive_todos(*store::read_ledger()); }

OrderedJson todo_to_value(const Todo& t) {
  OrderedJson o = OrderedJson::object();
  o["id"] = t.id;
  o["project"] = t.project;
  o["content"] = t.content;
  OrderedJson attachments = OrderedJson::array();
  for (const auto& a : t.attachments) attachments.push_back(store::attachment_to_ordered(a));
  o["attachments"] = std::move(attachments);
  o["status"] = t.status;
  o["createdAt"] = t.created_at;
  o["updatedAt"] = t.updated_at;
  o["source"] = t.source;
  o["supervised"] = t.supervised;
  o["executorAgent"] = t.executor_agent;
  o["dependsOn"] = t.depends_on;
  o["blockedBy"] = t.blocked_by;
  o["ready"] = t.ready;
  o["attempts"] = t.attempts;
  o["lastError"] = t.last_error;
  o["dispatchStage"] = t.dispatch_stage;
  o["dispatchAgent"] = t.dispatch_agent;
  o["dispatchAt"] = t.dispatch_at;
  return o;
}

OrderedJson todos_to_value(const std::vector<Todo>& todos) {
  OrderedJson out = OrderedJson::array();
  for (const Todo& t : todos) out.push_back(todo_to_value(t));
  return out;
}

std::string todo_to_json(const std::vector<Todo>& todos) {
  return common::dump_json(todos_to_value(todos));
}

}  // namespace palimar::work

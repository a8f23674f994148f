#include "work/todos.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>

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

// One per process: it guards todos.json, which every caller of the process shares.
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

// "YYYY-MM-DDTHH:MM:SS[.f…]Z" in UTC with at most nine digits of fraction and no leap
// second: two of these of one length order as texts exactly as their instants do.
bool is_plain_utc_stamp(std::string_view s) {
  if (s.size() < 20 || s.size() > 30 || s.back() != 'Z') return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
  }
  if (s[17] > '5') return false;
  if (s.size() == 20) return true;
  if (s[19] != '.' || s.size() == 21) return false;
  for (size_t i = 20; i + 1 < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool state_is_at_least_as_new(const std::string& state_time, const std::string& todo_time) {
  // The common case needs no parsing: both written by the same kind of clock.
  if (state_time.size() == todo_time.size() && is_plain_utc_stamp(state_time) &&
      is_plain_utc_stamp(todo_time))
    return state_time >= todo_time;
  if (auto todo_instant = common::parse_rfc3339(todo_time)) {
    if (auto s = common::parse_rfc3339(state_time)) return *s >= *todo_instant;
  }
  return state_time >= todo_time;
}

void clear_dispatch(TodoState& s) {
  s.dispatch_stage.clear();
  s.dispatch_agent.clear();
  s.dispatch_at.clear();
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
// rename (a new inode), and any other change moves its size or modification time. One
// per process: it is keyed by the file itself, so no caller can see another's state.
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
  PALIMAR_TRY(states);
  if (!change(*states)) return {};
  return write_states(*states);
}

Status set_todo_status(const std::string& id, const std::string& status,
                       const std::optional<std::string>& content) {
  if (!is_todo_status(status)) return make_error("未知的待办状态");
  return update_todo_states([&](TodoStates& states) {
    TodoState& s = states[id];
    if (s.status != status) {
      // A todo that ended, or starts over, no longer has the dispatch it was run with;
      // one that starts over has no failure behind it either.
      if (status != "doing") clear_dispatch(s);
      if (status == "open") s.last_error.clear();
    }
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
    clear_dispatch(s);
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
    clear_dispatch(s);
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

namespace {

constexpr uint32_t kNoTodo = std::numeric_limits<uint32_t>::max();

// Todo ids to the first todo of each id. The ledger's entries are large and scattered,
// so a lookup that compared against them would miss the cache at every probe: the ids
// are copied back to back into one buffer and the slots hold a part of the hash beside
// the todo's number, which keeps the whole index within a few hundred kilobytes.
class TodoIdIndex {
 public:
  TodoIdIndex() { slots_.assign(1024, Slot{}); }

  // Numbers the todo of `id` (from 0, in the order of the calls); answers the first
  // todo of the same id, or kNoTodo when this is the first.
  uint32_t insert(std::string_view id) {
    const auto todo = static_cast<uint32_t>(spans_.size());
    spans_.push_back({keys_.size(), id.size()});
    keys_.append(id);
    const uint64_t h = hash(id);
    const size_t found = probe(id, h);
    if (slots_[found].todo != kNoTodo) return slots_[found].todo;
    place(found, h, todo);
    return kNoTodo;
  }

  uint32_t find(std::string_view id) const { return slots_[probe(id, hash(id))].todo; }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t todo = kNoTodo;
  };
  struct Span {
    size_t offset;
    size_t length;
  };

  static uint64_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  static uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

  std::string_view key(uint32_t todo) const {
    const Span& s = spans_[todo];
    return std::string_view(keys_).substr(s.offset, s.length);
  }

  // The slot holding `id`, else the empty slot where it belongs.
  size_t probe(std::string_view id, uint64_t h) const {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = tag_of(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.todo == kNoTodo) return i;
      if (s.tag == tag && key(s.todo) == id) return i;
    }
  }

  void place(size_t at, uint64_t h, uint32_t todo) {
    slots_[at] = Slot{tag_of(h), todo};
    if (++used_ * 2 <= slots_.size()) return;
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.todo == kNoTodo) continue;
      size_t i = hash(key(s.todo)) & mask;
      while (slots_[i].todo != kNoTodo) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Span> spans_;
  std::string keys_;
  size_t used_ = 0;
};

// What the merge settles for one todo before its record is built.
struct Merged {
  const store::LedgerEntry* entry = nullptr;
  const store::LedgerEntry* update = nullptr;  // the last one that applies
  const TodoState* state = nullptr;
  uint32_t next_same_id = kNoTodo;  // later todos of the same id, in ledger order
  uint32_t last_same_id = kNoTodo;  // on the first of an id: the last of them
  bool newer = false;               // the state is at least as new as the ledger
  bool ready = false;
  int group = 0;
  std::string_view status;
  const std::vector<std::string>* depends_on = nullptr;
};

}  // namespace

std::vector<Todo> derive_todos_with(const std::vector<store::LedgerEntry>& entries,
                                    const TodoStates& states) {
  // The records are built once, in display order, after everything that decides a field
  // is known: an update only moves which entry a field is copied from.
  std::vector<Merged> merged;
  TodoIdIndex index;
  for (const store::LedgerEntry& e : entries) {
    if (!e.extra.empty()) {
      if (auto t = e.extra.find("trusted");
          t != e.extra.end() && t->second.is_boolean() && !t->second.get<bool>())
        continue;
    }
    const std::string_view kind = e.kind;
    if (kind == "todo") {
      const auto number = static_cast<uint32_t>(merged.size());
      Merged& m = merged.emplace_back();
      m.entry = &e;
      const uint32_t first = index.insert(e.id);
      if (first != kNoTodo) {
        Merged& head = merged[first];
        const uint32_t tail = head.last_same_id == kNoTodo ? first : head.last_same_id;
        merged[tail].next_same_id = number;
        head.last_same_id = number;
      }
    } else if (kind == "todo_update") {
      if (e.todo_id.empty() || !is_todo_status(e.status)) continue;
      const uint32_t first = index.find(e.todo_id);
      if (first != kNoTodo) merged[first].update = &e;
    }
  }

  // Every todo of an id takes that id's state.
  for (const auto& [id, state] : states) {
    for (uint32_t i = index.find(id); i != kNoTodo; i = merged[i].next_same_id)
      merged[i].state = &state;
  }

  for (Merged& m : merged) {
    m.status = m.update ? std::string_view(m.update->status) : std::string_view("open");
    m.depends_on = &m.entry->depends_on;
    if (const TodoState* s = m.state) {
      const std::string& updated = m.update ? m.update->timestamp : m.entry->timestamp;
      m.newer = state_is_at_least_as_new(s->updated_at, updated);
      if (m.newer && is_todo_status(s->status)) m.status = s->status;
      if (!s->depends_on.empty()) m.depends_on = &s->depends_on;
    }
    m.group = status_group(m.status);
  }

  // A dependency is looked up by id; of several todos with one id the last one counts.
  const auto status_of = [&](std::string_view id) -> std::optional<std::string_view> {
    const uint32_t first = index.find(id);
    if (first == kNoTodo) return std::nullopt;
    const uint32_t last = merged[first].last_same_id;
    return merged[last == kNoTodo ? first : last].status;
  };
  const auto blocks = [&](const std::string& dep) { return status_of(dep) != "done"; };
  for (Merged& m : merged)
    m.ready =
        m.status == "open" && std::none_of(m.depends_on->begin(), m.depends_on->end(), blocks);

  // The sort compares copies of what it orders by, side by side, not the entries.
  struct SortKey {
    int rank;  // status group, then ready first
    std::string_view created;
    uint32_t todo;
  };
  std::string created_texts;
  created_texts.reserve(merged.size() * 24);
  for (const Merged& m : merged) created_texts += m.entry->timestamp;
  std::vector<SortKey> order;
  order.reserve(merged.size());
  size_t offset = 0;
  for (size_t i = 0; i < merged.size(); ++i) {
    const Merged& m = merged[i];
    const size_t length = m.entry->timestamp.size();
    order.push_back({m.group * 2 + (m.ready ? 0 : 1),
                     std::string_view(created_texts).substr(offset, length),
                     static_cast<uint32_t>(i)});
    offset += length;
  }
  std::stable_sort(order.begin(), order.end(), [](const SortKey& a, const SortKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.created > b.created;
  });

  std::vector<Todo> todos(merged.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const Merged& m = merged[order[k].todo];
    const store::LedgerEntry& e = *m.entry;
    Todo& t = todos[k];
    t.id = e.id;
    t.project = e.project;
    t.attachments = e.attachments;
    t.status = m.status;
    t.created_at = e.timestamp;
    t.depends_on = *m.depends_on;
    for (const std::string& dep : t.depends_on)
      if (blocks(dep)) t.blocked_by.push_back(dep);
    t.ready = m.ready;
    const TodoState* s = m.state;
    if (s && m.newer) {
      t.updated_at = s->updated_at;
      t.source = "user";
    } else {
      t.updated_at = m.update ? m.update->timestamp : e.timestamp;
      t.source = m.update || std::string_view(e.agent) != "Palimar" ? "agent" : "user";
    }
    // An agent that reported the failure in the ledger gave its reason there; it is
    // newer than any reason in the state, or the state would have decided the status.
    const bool failed_in_ledger = t.status == "failed" && m.update &&
                                  m.update->status == "failed" && !(s && m.newer) &&
                                  !common::is_blank(m.update->summary);
    if (failed_in_ledger) t.last_error = std::string(common::trim(m.update->summary));
    if (!s) {
      t.content = e.summary;
      continue;
    }
    t.content = common::is_blank(s->content) ? e.summary : s->content;
    t.supervised = m.newer && is_todo_status(s->status) && s->supervised && s->status != "done";
    t.attempts = s->attempts;
    if (!common::is_blank(s->last_error) && !failed_in_ledger) t.last_error = s->last_error;
    // A todo an agent reported done (in the ledger, past our state) has no dispatch left.
    if (!common::is_blank(s->dispatch_stage) && t.status != "done") {
      t.dispatch_stage = s->dispatch_stage;
      t.dispatch_agent = s->dispatch_agent;
      t.dispatch_at = s->dispatch_at;
    }
  }
  return todos;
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

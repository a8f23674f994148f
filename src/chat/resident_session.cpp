#include "chat/resident_session.h"

#include <set>
#include <thread>

#include "chat/chat_state.h"
#include "common/clock.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "platform/process.h"

namespace palimar::chat {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `pos`, or -1.
int escape_unit(std::string_view t, size_t pos) {
  if (pos + 6 > t.size() || t[pos] != '\\' || t[pos + 1] != 'u') return -1;
  int v = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_value(t[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string resident_key(std::string_view agent_id, std::string_view session_id) {
  std::string key(agent_id);
  key += '|';
  key += session_id;
  return key;
}

ResidentPtr find_resident_session(ChatState& state, const std::string& key) {
  std::lock_guard lock(state.residents.table_mutex);
  auto it = state.residents.table.find(key);
  return it == state.residents.table.end() ? nullptr : it->second;
}

void put_resident_session(ChatState& state, const std::string& key, ResidentPtr session) {
  ResidentPtr replaced;
  std::lock_guard lock(state.residents.table_mutex);
  auto& slot = state.residents.table[key];
  replaced = std::move(slot);
  slot = std::move(session);
}

bool insert_resident_session(ChatState& state, const std::string& key, ResidentPtr session) {
  std::lock_guard lock(state.residents.table_mutex);
  return state.residents.table.emplace(key, std::move(session)).second;
}

void remove_resident_key_if(ChatState& state, const std::string& key,
                            const ResidentSession* session) {
  ResidentPtr removed;
  std::lock_guard lock(state.residents.table_mutex);
  auto it = state.residents.table.find(key);
  if (it != state.residents.table.end() && it->second.get() == session) {
    removed = std::move(it->second);
    state.residents.table.erase(it);
  }
}

void remove_resident_everywhere(ChatState& state, const ResidentSession* session) {
  std::vector<ResidentPtr> removed;
  std::lock_guard lock(state.residents.table_mutex);
  for (auto it = state.residents.table.begin(); it != state.residents.table.end();) {
    if (it->second.get() == session) {
      removed.push_back(std::move(it->second));
      it = state.residents.table.erase(it);
    } else {
      ++it;
    }
  }
}

ResidentPtr remove_resident_by_child(ChatState& state, const SharedChild* child) {
  ResidentPtr found;
  std::lock_guard lock(state.residents.table_mutex);
  for (auto it = state.residents.table.begin(); it != state.residents.table.end();) {
    if (it->second && it->second->child.get() == child) {
      found = it->second;
      it = state.residents.table.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

std::vector<std::string> resident_keys_of(ChatState& state, const ResidentSession* session) {
  std::vector<std::string> keys;
  std::lock_guard lock(state.residents.table_mutex);
  for (const auto& [key, value] : state.residents.table) {
    if (value.get() == session) keys.push_back(key);
  }
  return keys;
}

bool resident_process_exited(ResidentSession& session) {
  if (!session.child) return true;
  std::lock_guard lock(session.child->mutex);
  if (!session.child->child) return true;
  auto r = session.child->child->has_exited();
  return !r || *r;
}

void kill_resident_process(ResidentSession& session) {
  if (!session.child) return;
  std::lock_guard lock(session.child->mutex);
  if (!session.child->child) return;
  if (!session.child->child->kill_tree()) (void)session.child->child->kill();
}

void mark_resident_ended(ResidentSession& session) {
  {
    std::lock_guard lock(session.life_mutex);
    session.ended = true;
  }
  session.life_cv.notify_all();
}

Status write_rpc_line(ResidentSession& session, const Json& value) {
  std::string line;
  line.reserve(128);
  line = common::dump_json(value);
  line += '\n';
  std::lock_guard lock(session.stdin_mutex);
  if (!session.stdin_fd) return make_error("写入常驻进程失败：管道已关闭");
  if (Status s = platform::write_all_no_sigpipe(session.stdin_fd.get(), line); !s) {
    return make_error("写入常驻进程失败：" + s.error());
  }
  return {};
}

Result<Json> rpc_response_result(const std::string& method, const Json& response) {
  if (!response.is_object() || response.empty()) return Json();
  if (auto err = response.find("error"); err != response.end()) {
    std::string message = "未知错误";
    if (err->is_object() && !err->empty()) {
      auto m = err->find("message");
      if (m != err->end() && m->is_string()) message = m->get<std::string>();
    }
    return make_error(method + " 失败：" + message);
  }
  if (auto res = response.find("result"); res != response.end()) return *res;
  return Json();
}

Result<Json> rpc_request(ResidentSession& session, const std::string& method, Json params,
                         std::chrono::milliseconds timeout) {
  uint64_t id = 0;
  {
    std::lock_guard lock(session.state_mutex);
    id = ++session.next_request_id;
  }
  auto box = std::make_shared<JsonMailbox>();
  {
    std::lock_guard lock(session.pending_mutex);
    // The output is gone: no answer can come, so do not wait the whole time-out for one.
    if (session.output_ended) return make_error(method + " 失败：常驻会话进程已退出");
    session.pending[id] = box;
  }
  Json request = Json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = std::move(params);
  if (Status s = write_rpc_line(session, request); !s) {
    std::lock_guard lock(session.pending_mutex);
    session.pending.erase(id);
    return s.failure();
  }
  Json response;
  const auto outcome = box->wait_until(std::chrono::steady_clock::now() + timeout, &response);
  if (outcome != JsonMailbox::Outcome::kValue) {
    bool ended = false;
    {
      std::lock_guard lock(session.pending_mutex);
      session.pending.erase(id);
      ended = session.output_ended;
    }
    if (outcome == JsonMailbox::Outcome::kClosed && ended) {
      return make_error(method + " 失败：常驻会话进程已退出");
    }
    return make_error(ErrorCode::kTimedOut, method + " 超时");
  }
  return rpc_response_result(method, response);
}

std::string replace_lone_surrogate_escapes(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '\\' || i + 1 >= t.size()) {
      out.push_back(t[i++]);
      continue;
    }
    const int unit = escape_unit(t, i);
    if (unit < 0) {
      // Another escape (or a broken one): keep both characters, so "\\u" stays a
      // backslash followed by a plain "u".
      out.append(t.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escape_unit(t, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(t.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(t.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::optional<Json> parse_rpc_line(std::string_view raw) {
  if (!common::is_valid_utf8(raw)) return std::nullopt;
  std::string_view line = common::trim(raw);
  if (line.empty()) return std::nullopt;
  auto parsed = line.find("\\u") == std::string_view::npos
                    ? common::parse_json(line)
                    : common::parse_json(replace_lone_surrogate_escapes(line));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool start_resident_thread(ChatState& state, std::function<void()> body) {
  {
    std::lock_guard lock(state.residents.threads_mutex);
    ++state.residents.threads;
  }
  try {
    // The thread keeps the state alive, should it outlive its owner's wait for it.
    common::spawn_named_thread("resident-reader", std::move(body),
                               [&state, keep = state.weak_from_this().lock()] {
                                 std::lock_guard lock(state.residents.threads_mutex);
                                 --state.residents.threads;
                                 state.residents.threads_cv.notify_all();
                               })
        .detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(state.residents.threads_mutex);
    --state.residents.threads;
    state.residents.threads_cv.notify_all();
    return false;
  }
}

bool wait_for_resident_threads(ChatState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.residents.threads_mutex);
  return state.residents.threads_cv.wait_for(lock, limit,
                                             [&] { return state.residents.threads == 0; });
}

void track_resident_session(ChatState& state, const ResidentPtr& session) {
  std::lock_guard lock(state.residents.live_mutex);
  std::erase_if(state.residents.live, [](const auto& w) { return w.expired(); });
  state.residents.live.push_back(session);
}

void stop_all_resident_sessions(ChatState& state, std::chrono::milliseconds limit) {
  std::vector<ResidentPtr> all;
  {
    std::lock_guard lock(state.residents.live_mutex);
    for (auto& w : state.residents.live) {
      if (auto s = w.lock()) all.push_back(std::move(s));
    }
    state.residents.live.clear();
  }
  {
    std::map<std::string, ResidentPtr> table;
    {
      std::lock_guard lock(state.residents.table_mutex);
      table.swap(state.residents.table);
    }
    std::set<ResidentSession*> seen;
    for (auto& s : all) seen.insert(s.get());
    for (auto& [key, s] : table) {
      if (s && seen.insert(s.get()).second) all.push_back(s);
    }
  }
  for (auto& s : all) {
    kill_resident_process(*s);
    mark_resident_ended(*s);
  }
  all.clear();
  (void)wait_for_resident_threads(state, limit);
}

}  // namespace palimar::chat

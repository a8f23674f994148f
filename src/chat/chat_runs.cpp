#include "chat/chat_runs.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "agents/sessions_commands.h"
#include "chat/chat_events.h"
#include "chat/chat_state.h"
#include "chat/oneshot_turn.h"
#include "chat/resident_session.h"
#include "common/ascii_case.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/named_thread.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/permissions.h"

namespace palimar::chat {
namespace fs = std::filesystem;
namespace {

std::string busy_key(const std::string& agent, const std::string& session) {
  return agent + ":" + session;
}

std::string new_uuid_v4() {
  std::string b = common::random_bytes(16).value_or(std::string());
  if (b.size() != 16) {
    // The system's generator as a fallback; the id only has to be fresh.
    std::random_device rd;
    b.resize(16);
    for (auto& c : b) c = static_cast<char>(rd());
  }
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const std::string hex = common::to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool is_supported_agent(const std::string& id) {
  return id == "codex" || id == "opencode" || id == "claude-code" || id == "copilot-cli";
}

bool inside(const fs::path& child, const fs::path& parent) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(child, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(parent, ec);
  if (ec) return false;
  auto [a, b] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
  return a == p.end();
}

// A folder the agent may work in: absolute, existing, and not our own data folder.
Status check_cwd(const std::string& cwd) {
  std::string_view t = common::trim(cwd);
  if (t.empty()) return {};
  const fs::path p{std::string(t)};
  std::error_code ec;
  if (!p.is_absolute() || !fs::is_directory(p, ec)) {
    return make_error("工作目录不存在：" + std::string(t));
  }
  if (inside(p, store::data_dir())) {
    return make_error("不能在 Palimar 的数据目录里运行 Agent：" + std::string(t));
  }
  return {};
}

}  // namespace

std::string append_attachment_note(std::string_view text, const std::vector<std::string>& paths) {
  std::string prompt(common::trim(text));
  std::vector<std::string_view> kept;
  for (const auto& p : paths) {
    std::string_view t = common::trim(p);
    if (!t.empty()) kept.push_back(t);
  }
  if (kept.empty()) return prompt;
  prompt += "\n\n[Palimar 附件]\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    prompt += std::to_string(i + 1) + ". " + std::string(kept[i]) + "\n";
  }
  prompt +=
      "请按需读取上述文件，不要整段复述原文；如果需要展示或交付，请直接生成文件，并在回复最后列出产"
      "物的绝对路径。";
  return prompt;
}

std::vector<std::string> json_string_items(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& v : array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  return common::is_ascii_alnum(id.front()) && common::is_ascii_name(id, "._:-");
}

Result<std::string> send_session_message(ChatState& state, EventSink* app,
                                         const std::string& agent_id, const std::string& session_id,
                                         const std::string& cwd, const std::string& text,
                                         bool read_only,
                                         const std::vector<std::string>& attachments) {
  return start_chat_run(state, app, agent_id, session_id, cwd,
                        append_attachment_note(text, attachments), read_only, false);
}

Result<std::string> start_chat_run(ChatState& state, EventSink* app, const std::string& agent_id,
                                   const std::string& session_id, const std::string& cwd,
                                   const std::string& prompt, bool read_only, bool remote) {
  // Here rather than in the commands, so that the phone's run is held to it as well.
  if (Status s = store::require_permission(store::Capability::kExecute); !s) {
    return s.failure();
  }
  std::string trimmed(common::trim(prompt));
  if (trimmed.empty()) return make_error("消息不能为空");
  if (!is_supported_agent(agent_id)) return make_error(agent_id + " 暂不支持在对话窗口里续聊");
  const bool has_session = !common::is_blank(session_id);
  if (has_session && common::is_blank(cwd)) return make_error("该会话没有记录工作目录，无法续聊");
  if (has_session && !is_valid_session_id(session_id)) {
    return make_error("会话 ID 无效：" + session_id);
  }
  PALIMAR_TRY(check_cwd(cwd));
  std::string run_session = session_id;
  if (!has_session) {
    run_session = (agent_id == "claude-code" || agent_id == "copilot-cli") ? new_uuid_v4() : "";
  }
  auto run_id = begin_session_reply(state, agent_id, run_session);
  if (!run_id) return run_id;
  if (remote) open_remote_run_buffer(state, *run_id);

  TurnRequest request;
  request.state = &state;
  request.app = app;
  request.run_id = *run_id;
  request.agent_id = agent_id;
  request.session_id = run_session;
  request.cwd = cwd;
  request.prompt = trimmed;
  request.read_only = read_only;
  request.new_session = !has_session;
  request.remote = remote;
  {
    std::lock_guard lock(state.runs.turns_mutex);
    ++state.runs.turns;
  }
  try {
    // The thread keeps the state alive, should it outlive its owner's wait for it.
    common::spawn_named_thread(
        "chat-turn", [request = std::move(request)] { run_chat_turn(request); },
        [&state, keep = state.weak_from_this().lock()] {
          std::lock_guard lock(state.runs.turns_mutex);
          --state.runs.turns;
          state.runs.turns_cv.notify_all();
        })
        .detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(state.runs.turns_mutex);
      --state.runs.turns;
    }
    release_session_reply(state, agent_id, run_session);
    return make_error("启动对话线程失败");
  }
  return run_id;
}

Result<std::string> begin_session_reply(ChatState& state, const std::string& agent_id,
                                        const std::string& session_id) {
  std::lock_guard lock(state.runs.busy_mutex);
  if (!state.runs.busy.insert(busy_key(agent_id, session_id)).second) {
    return make_error("这个会话正在回复中，等它结束或先点停止");
  }
  return std::to_string(common::unix_now_ms()) + "-" + std::to_string(++state.runs.counter);
}

void release_session_reply(ChatState& state, const std::string& agent_id,
                           const std::string& session_id) {
  std::lock_guard lock(state.runs.busy_mutex);
  state.runs.busy.erase(busy_key(agent_id, session_id));
}

bool claim_session_reply(ChatState& state, const std::string& agent_id,
                         const std::string& admitted_session, const std::string& reported_session) {
  if (common::is_blank(reported_session) || reported_session == admitted_session) return false;
  std::lock_guard lock(state.runs.busy_mutex);
  return state.runs.busy.insert(busy_key(agent_id, reported_session)).second;
}

void SessionReplyClaim::claim(const std::string& reported_session) {
  if (reported_session == held_) return;
  release();
  if (claim_session_reply(state_, agent_, admitted_, reported_session)) held_ = reported_session;
}

void SessionReplyClaim::release() {
  if (held_.empty()) return;
  std::lock_guard lock(state_.runs.busy_mutex);
  state_.runs.busy.erase(busy_key(agent_, held_));
  held_.clear();
}

bool is_session_busy(ChatState& state, const std::string& agent_id, const std::string& session_id) {
  std::lock_guard lock(state.runs.busy_mutex);
  return state.runs.busy.count(busy_key(agent_id, session_id)) > 0;
}

void stop_session_chat(ChatState& state, const std::string& run_id) {
  {
    std::lock_guard lock(state.runs.stopped_mutex);
    state.runs.stopped.insert(run_id);
  }
  std::optional<ChatRunEntry> entry;
  {
    std::lock_guard lock(state.runs.runs_mutex);
    auto it = state.runs.runs.find(run_id);
    if (it != state.runs.runs.end()) {
      entry = std::move(it->second);
      state.runs.runs.erase(it);
    }
  }
  drop_reply_preview(state, run_id);
  // A resident process leaves the table first, so the next message starts a new one
  // rather than finding the one being ended.
  if (entry && entry->resident_key && entry->process) {
    (void)remove_resident_by_child(state, entry->process.get());
  }
  if (entry && entry->process) {
    // The whole tree: behind an npm launcher the real agent is a grandchild that would
    // keep editing and keep the output open.
    std::lock_guard lock(entry->process->mutex);
    if (entry->process->child) (void)entry->process->child->kill_tree();
  }
  store::bump_change_counter();
}

void register_chat_run(ChatState& state, const std::string& run_id, ChatRunEntry entry) {
  auto process = entry.process;
  const bool resident = entry.resident_key.has_value();
  {
    std::lock_guard lock(state.runs.runs_mutex);
    state.runs.runs.insert_or_assign(run_id, std::move(entry));
  }
  // A stop that arrived while the process was being started.
  if (is_stop_requested(state, run_id)) {
    {
      std::lock_guard lock(state.runs.runs_mutex);
      state.runs.runs.erase(run_id);
    }
    // As at any stop, the resident process leaves the table before it is ended, so the
    // next message starts a new one instead of finding the dying one.
    if (resident && process) (void)remove_resident_by_child(state, process.get());
    if (process) {
      std::lock_guard lock(process->mutex);
      if (process->child) (void)process->child->kill_tree();
    }
  }
}

void remove_chat_run(ChatState& state, const std::string& run_id) {
  std::lock_guard lock(state.runs.runs_mutex);
  state.runs.runs.erase(run_id);
}

bool take_stopped_mark(ChatState& state, const std::string& run_id) {
  std::lock_guard lock(state.runs.stopped_mutex);
  return state.runs.stopped.erase(run_id) > 0;
}

bool is_stop_requested(ChatState& state, const std::string& run_id) {
  std::lock_guard lock(state.runs.stopped_mutex);
  return state.runs.stopped.count(run_id) > 0;
}

OrderedJson chat_runs_json(ChatState& state) {
  OrderedJson rows = OrderedJson::array();
  std::lock_guard lock(state.runs.runs_mutex);
  for (const auto& [id, e] : state.runs.runs) {
    OrderedJson row = OrderedJson::object();
    row["runId"] = id;
    row["agentId"] = e.agent_id;
    row["sessionId"] = e.session_id;
    row["text"] = reply_preview(state, id);
    row["prompt"] = e.prompt;
    row["remote"] = has_remote_run_buffer(state, id);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<OrderedJson> read_session_messages(const std::string& agent_id,
                                          const std::string& session_id, const std::string& source,
                                          uint64_t limit) {
  const uint64_t n = std::clamp<uint64_t>(limit, 1, 2000);
  return agents::session_messages(agent_id, session_id, source, static_cast<size_t>(n));
}

void stop_all_chat_runs(ChatState& state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A turn that is still starting its child registers later; ask again until none runs.
  while (!wait_for_chat_turns(state, std::chrono::milliseconds(20))) {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(state.runs.runs_mutex);
      for (const auto& [id, e] : state.runs.runs) ids.push_back(id);
    }
    for (const auto& id : ids) stop_session_chat(state, id);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Idle resident processes too, with their trees; their threads report to the handle.
  const auto now = std::chrono::steady_clock::now();
  stop_all_resident_sessions(
      state, std::max(std::chrono::milliseconds(100),
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
}

bool wait_for_chat_turns(ChatState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.runs.turns_mutex);
  return state.runs.turns_cv.wait_for(lock, limit, [&] { return state.runs.turns == 0; });
}

}  // namespace palimar::chat

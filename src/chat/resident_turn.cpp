#include "chat/resident_turn.h"

#include <fstream>
#include <map>

#include "chat/acp_options.h"
#include "chat/agent_cli.h"
#include "chat/chat_events.h"
#include "chat/chat_runs.h"
#include "chat/chat_state.h"
#include "chat/chat_timings.h"
#include "chat/resident_dispatch.h"
#include "chat/session_model_store.h"
#include "common/clock.h"
#include "common/text.h"
#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "platform/line_reader.h"
#include "store/ledger.h"

#ifndef PALIMAR_VERSION
#define PALIMAR_VERSION "0.0.0"
#endif

namespace palimar::chat {
namespace fs = std::filesystem;
namespace {

constexpr size_t kOpencodeLogWindow = 262144;
constexpr size_t kOpencodeErrorChars = 240;

std::string session_id_of(ResidentSession& s) {
  std::lock_guard lock(s.state_mutex);
  return s.session_id;
}

bool has_turn(ResidentSession& s) {
  std::lock_guard lock(s.state_mutex);
  return s.turn != nullptr;
}

void drain_pipe(std::shared_ptr<common::UniqueFd> fd) {
  platform::LineReader reader(fd->get(), 8192);
  std::string line;
  while (reader.next(line) != platform::LineReader::Status::kEnd) {
  }
}

void reap_idle_sessions(ResidentPtr s, const ChatTimings& t) {
  while (true) {
    bool ended = false;
    {
      std::unique_lock lock(s->life_mutex);
      ended = s->life_cv.wait_for(lock, t.idle_check, [&] { return s->ended; });
    }
    if (ended) break;
    const uint64_t now = common::unix_now_ms();
    const uint64_t age = now > s->started_at_ms ? now - s->started_at_ms : 0;
    if (has_turn(*s) || age <= static_cast<uint64_t>(t.idle_age_limit.count())) continue;
    break;
  }
  remove_resident_everywhere(*s->state, s.get());
  kill_resident_process(*s);
}

Status acp_handshake(ResidentSession& s, const std::string& session_id, const std::string& cwd,
                     bool new_session, const ChatTimings& t) {
  Json init = {
      {"protocolVersion", 1},
      {"clientInfo", {{"name", "palimar"}, {"version", PALIMAR_VERSION}}},
      {"clientCapabilities",
       {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}}};
  if (auto r = rpc_request(s, "initialize", std::move(init), t.rpc_short); !r) {
    return r.failure();
  }
  const std::string requested = (!new_session && !common::is_blank(session_id)) ? session_id : "";
  if (!requested.empty()) {
    Json load = {{"sessionId", session_id}, {"cwd", cwd}, {"mcpServers", Json::array()}};
    if (auto r = rpc_request(s, "session/load", std::move(load), t.rpc_long)) {
      sync_acp_session_model(s, session_id, requested, *r);
      return {};
    }
  }
  Json fresh = {{"cwd", cwd}, {"mcpServers", Json::array()}};
  auto r = rpc_request(s, "session/new", std::move(fresh), t.rpc_long);
  PALIMAR_TRY(r);
  std::string id;
  if (r->is_object()) {
    auto it = r->find("sessionId");
    if (it != r->end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) return make_error("ACP 会话没有返回 session id");
  {
    std::lock_guard lock(s.state_mutex);
    s.session_id = id;
  }
  sync_acp_session_model(s, id, requested, *r);
  return {};
}

Result<ResidentPtr> spawn_resident_session(ChatState& state, EventSink* app,
                                           const std::string& agent_id,
                                           const std::string& session_id, const std::string& cwd,
                                           bool read_only, bool new_session) {
  auto command = find_agent_cli(agent_id);
  PALIMAR_TRY(command);
  platform::ChildOptions options;
  options.argv = command->argv;
  for (auto& a : resident_arguments(agent_id, session_id, read_only, new_session)) {
    options.argv.push_back(std::move(a));
  }
  // A blank or vanished folder runs the agent in the profile, never in whatever folder
  // we happen to run in.
  std::error_code ec;
  if (!common::is_blank(cwd) && fs::is_directory(cwd, ec)) {
    options.cwd = fs::path(cwd);
  } else if (fs::is_directory(platform::profile_dir(), ec)) {
    options.cwd = platform::profile_dir();
  }
  if (agent_id == "codex" && !platform::env_var("OPENAI_API_KEY")) {
    // Only this child's environment; the key is never written anywhere else.
    if (auto key = codex_api_key()) options.env.emplace_back("OPENAI_API_KEY", *key);
  }
  auto started = platform::ChildProcess::start(options);
  if (!started) return make_error("启动常驻会话失败：" + started.error());
  common::UniqueFd in = (*started)->take_stdin();
  auto out = std::make_shared<common::UniqueFd>((*started)->take_stdout());
  auto err = std::make_shared<common::UniqueFd>((*started)->take_stderr());
  auto s = std::make_shared<ResidentSession>();
  s->state = &state;
  s->app = app;
  s->agent_id = agent_id;
  s->cwd = cwd;
  s->child = std::make_shared<SharedChild>();
  s->child->child = std::move(*started);
  if (!in) return make_error("常驻进程没有 stdin");
  if (!*out) return make_error("常驻进程没有 stdout");
  s->stdin_fd = std::move(in);
  s->session_id = session_id;
  s->started_at_ms = common::unix_now_ms();
  s->read_only = read_only;
  s->self = s;
  track_resident_session(state, s);

  if (*err && !start_resident_thread(state, [err] { drain_pipe(err); })) {
    kill_resident_process(*s);
    return make_error("启动常驻会话失败：无法启动读取线程");
  }
  if (!start_resident_thread(state, [s, out] {
        common::UniqueFd fd = std::move(*out);
        resident_stdout_reader(s, std::move(fd));
      })) {
    kill_resident_process(*s);
    return make_error("启动常驻会话失败：无法启动读取线程");
  }

  const ChatTimings t = state.timings();
  Status handshake;
  if (agent_id == "codex") {
    Json init = {{"clientInfo", {{"name", "palimar"}, {"version", PALIMAR_VERSION}}}};
    if (auto r = rpc_request(*s, "initialize", std::move(init), t.rpc_short); !r) {
      handshake = Error{r.error()};
    } else {
      Json note = {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}};
      (void)write_rpc_line(*s, note);
    }
  } else if (s->is_acp()) {
    handshake = acp_handshake(*s, session_id, cwd, new_session, t);
  }
  if (!handshake) {
    kill_resident_process(*s);
    return handshake.failure();
  }

  put_resident_session(state, resident_key(agent_id, session_id), s);
  const std::string known = session_id_of(*s);
  if (s->is_acp() && !known.empty() && known != session_id) {
    (void)insert_resident_session(state, resident_key(agent_id, known), s);
  }
  if (!start_resident_thread(state, [s, t] { reap_idle_sessions(s, t); })) {
    // Without its watcher the process would never be retired.
    remove_resident_everywhere(state, s.get());
    kill_resident_process(*s);
    return make_error("启动常驻会话失败：无法启动读取线程");
  }
  return s;
}

bool reusable(ResidentSession& s, const std::string& session_id, const std::string& cwd,
              bool read_only) {
  if (s.read_only != read_only) return false;
  if (!common::is_blank(session_id)) return true;
  // The shared key of new sessions: only until a turn has made the session the page's own.
  std::lock_guard lock(s.state_mutex);
  return s.cwd == cwd && !s.served_turn;
}

uint64_t opencode_log_size() {
  std::error_code ec;
  const auto size = fs::file_size(opencode_log_path(), ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

std::optional<std::string> opencode_log_error(uint64_t log_start, const std::string& acp_id) {
  if (common::is_blank(acp_id)) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(opencode_log_path(), ec);
  if (ec || size <= log_start) return std::nullopt;
  std::ifstream f(opencode_log_path(), std::ios::binary);
  if (!f) return std::nullopt;
  const uint64_t from =
      std::max<uint64_t>(log_start, size > kOpencodeLogWindow ? size - kOpencodeLogWindow : 0);
  f.seekg(static_cast<std::streamoff>(from));
  std::string bytes(std::min<uint64_t>(size - from, kOpencodeLogWindow), '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, f.gcount())));
  return find_opencode_error(common::lossy_utf8(bytes), acp_id);
}

std::string silence_message(const ChatTimings& t) {
  const int64_t minutes = std::max<int64_t>(1, t.resident_silence_limit.count() / 60000);
  return "Agent 连续 " + std::to_string(minutes) + " 分钟没有任何输出，已自动终止。";
}

std::optional<std::string> acceptable_model(const std::string& agent, const std::string& session) {
  auto m = remembered_session_model(agent, session);
  if (m && !is_acceptable_model_name(*m)) m.reset();
  return m;
}

// Starts the turn in the agent's protocol; an error text when it cannot be started.
Status start_codex_turn(ResidentSession& s, const TurnRequest& r, const ChatTimings& t) {
  std::string thread = session_id_of(s);
  auto take_model = [&](const Result<Json>& res, bool only_without_choice) {
    if (!res || !res->is_object()) return;
    auto m = res->find("model");
    if (m == res->end() || !m->is_string() || common::is_blank(m->get_ref<const std::string&>())) {
      return;
    }
    if (only_without_choice && acceptable_model("codex", r.new_session ? "" : r.session_id)) {
      return;
    }
    std::lock_guard lock(s.state_mutex);
    s.model = m->get<std::string>();
  };
  const bool has_run_session = !common::is_blank(r.session_id);
  if (!common::is_blank(thread) && has_run_session) {
    auto res = rpc_request(s, "thread/resume", Json{{"threadId", thread}}, t.rpc_long);
    if (res) {
      take_model(res, false);
    } else {
      thread.clear();
    }
  }
  if (common::is_blank(thread)) {
    Json params = {{"cwd", r.cwd},
                   {"approvalPolicy", "never"},
                   {"sandbox", r.read_only ? "read-only" : "workspace-write"}};
    auto res = rpc_request(s, "thread/start", std::move(params), t.rpc_long);
    PALIMAR_TRY(res);
    take_model(res, false);
    thread.clear();
    if (res->is_object()) {
      const Json* th = nullptr;
      if (auto it = res->find("thread"); it != res->end() && it->is_object()) th = &*it;
      if (th) {
        auto id = th->find("id");
        if (id != th->end() && id->is_string()) thread = id->get<std::string>();
      }
    }
    if (thread.empty()) return make_error("Codex 没有返回 thread id");
  }
  {
    std::lock_guard lock(s.state_mutex);
    s.session_id = thread;
    if (s.turn) s.turn->reply.session_id = thread;
  }
  if (auto self = s.self.lock())
    (void)insert_resident_session(*s.state, resident_key("codex", thread), self);
  if (has_run_session) {
    auto res = rpc_request(s, "thread/resume", Json{{"threadId", thread}}, t.rpc_medium);
    take_model(res, true);
  }
  Json params = {{"threadId", thread},
                 {"input", Json::array({{{"type", "text"}, {"text", r.prompt}}})}};
  if (auto model = acceptable_model("codex", r.new_session ? "" : r.session_id)) {
    params["model"] = *model;
    std::lock_guard lock(s.state_mutex);
    s.model = *model;
  }
  auto res = rpc_request(s, "turn/start", std::move(params), t.rpc_long);
  PALIMAR_TRY(res);
  return {};
}

Status start_acp_turn(ResidentSession& s, const TurnRequest& r) {
  uint64_t id = 0;
  std::string acp_id;
  {
    std::lock_guard lock(s.state_mutex);
    if (common::is_blank(s.session_id)) return make_error("常驻会话还没有准备好");
    id = ++s.next_request_id;
    acp_id = s.session_id;
    if (s.turn) {
      s.turn->reply.session_id = acp_id;
      // Registered before the write: only this request's answer ends the turn.
      s.turn->prompt_request_id = id;
    }
  }
  Json request = {
      {"id", id},
      {"jsonrpc", "2.0"},
      {"method", "session/prompt"},
      {"params",
       {{"sessionId", acp_id}, {"prompt", Json::array({{{"type", "text"}, {"text", r.prompt}}})}}}};
  return write_rpc_line(s, request);
}

Status start_claude_turn(ResidentSession& s, const TurnRequest& r) {
  Json message = {
      {"type", "user"},
      {"message",
       {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", r.prompt}}})}}}};
  return write_rpc_line(s, message);
}

}  // namespace

std::vector<std::string> resident_arguments(const std::string& agent_id,
                                            const std::string& session_id, bool read_only,
                                            bool new_session) {
  if (agent_id == "codex") return {"app-server"};
  if (agent_id == "opencode") return {"acp"};
  if (agent_id == "copilot-cli") return {"--acp"};
  std::vector<std::string> a = {"-p",
                                "--input-format",
                                "stream-json",
                                "--output-format",
                                "stream-json",
                                "--verbose",
                                "--include-partial-messages",
                                "--permission-mode",
                                read_only ? "plan" : "acceptEdits"};
  if (!common::is_blank(session_id)) {
    a.push_back(new_session ? "--session-id" : "--resume");
    a.push_back(session_id);
  }
  if (auto m = acceptable_model("claude-code", new_session ? "" : session_id)) {
    a.push_back("--model");
    a.push_back(*m);
  }
  return a;
}

Result<ResidentPtr> ensure_resident_session(ChatState& state, EventSink* app,
                                            const std::string& agent_id,
                                            const std::string& session_id, const std::string& cwd,
                                            bool read_only, bool new_session) {
  const std::string key = resident_key(agent_id, session_id);
  std::shared_ptr<std::mutex> key_lock;
  {
    std::lock_guard lock(state.residents.spawn_mutex);
    auto& slot = state.residents.spawn_locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    key_lock = slot;
  }
  std::lock_guard hold(*key_lock);
  if (ResidentPtr found = find_resident_session(state, key)) {
    if (resident_process_exited(*found)) {
      remove_resident_key_if(state, key, found.get());
    } else if (reusable(*found, session_id, cwd, read_only)) {
      return found;
    } else {
      remove_resident_key_if(state, key, found.get());
      // Another mode or another new session: an idle process of the old mode must not keep
      // working on the same session beside the new one.
      if (!has_turn(*found)) {
        remove_resident_everywhere(state, found.get());
        kill_resident_process(*found);
      }
    }
  }
  return spawn_resident_session(state, app, agent_id, session_id, cwd, read_only, new_session);
}

fs::path opencode_log_path() {
  return platform::local_app_data_dir() / "opencode" / "log" / "opencode.log";
}

namespace {

// Whether `field` stands in the line as a whole key=value pair: at the start or after a
// blank, and followed by the end, a blank or a quote, so one session's id never matches
// another that merely begins with it.
bool holds_whole_field(std::string_view line, std::string_view field) {
  for (size_t at = line.find(field); at != std::string_view::npos; at = line.find(field, at + 1)) {
    const bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
    const size_t end = at + field.size();
    const bool ends =
        end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == '"';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> find_opencode_error(std::string_view text,
                                               const std::string& acp_session_id) {
  const std::string marker = "session.id=" + acp_session_id;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("message=\"stream error\"") == std::string_view::npos ||
        !holds_whole_field(line, marker) || line.find("small=true") != std::string_view::npos ||
        line.find("agent=title") != std::string_view::npos) {
      continue;
    }
    const size_t at = line.find("error.error=\"");
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + 13);
    rest = rest.substr(0, rest.find('"'));
    std::string_view trimmed = common::trim(rest);
    if (trimmed.empty()) continue;
    return common::truncate_code_points(trimmed, kOpencodeErrorChars);
  }
  return std::nullopt;
}

bool run_resident_turn(const TurnRequest& r) {
  auto got = ensure_resident_session(*r.state, r.app, r.agent_id, r.session_id, r.cwd, r.read_only,
                                     r.new_session);
  if (!got) return false;
  ResidentPtr keep = *got;
  ResidentSession& s = *keep;
  auto waiter = std::make_shared<TextMailbox>();
  {
    std::lock_guard lock(s.state_mutex);
    if (s.turn) return false;
    auto t = std::make_unique<ResidentTurn>();
    t->waiter = waiter;
    t->app = r.app;
    t->run_id = r.run_id;
    t->start_session_id = r.session_id;
    t->reply.session_id = (common::is_blank(r.session_id) || (r.new_session && s.is_acp()))
                              ? s.session_id
                              : r.session_id;
    t->last_activity_ms = common::unix_now_ms();
    t->new_session = r.new_session || common::is_blank(r.session_id);
    s.turn = std::move(t);
  }
  ChatRunEntry entry;
  entry.agent_id = r.agent_id;
  entry.session_id = r.session_id;
  entry.prompt = common::truncate_code_points(r.prompt, kRunPromptChars);
  entry.resident_key = resident_key(r.agent_id, r.session_id);
  entry.process = s.child;
  // A stop that came during the start is applied here: the process goes, and its reader
  // ends the turn as stopped.
  register_chat_run(*r.state, r.run_id, std::move(entry));
  store::bump_change_counter();
  emit_chat_activity(*r.state, r.app, r.run_id, true);
  const bool opencode = r.agent_id == "opencode";
  const uint64_t log_start = opencode ? opencode_log_size() : 0;
  const ChatTimings t = r.state->timings();

  Status started;
  if (s.is_claude()) {
    started = start_claude_turn(s, r);
  } else if (s.is_acp()) {
    started = start_acp_turn(s, r);
  } else {
    started = start_codex_turn(s, r, t);
  }
  if (!started) {
    // The process stays up for the next message; only this run ends.
    (void)finish_chat_run(s, started.error(), false);
    return true;
  }
  {
    std::lock_guard lock(s.state_mutex);
    s.served_turn = true;
  }
  // The thread a new Codex session got, or the ACP session it runs on, is busy until this
  // turn ends; the turn's end lets it go with the admitted key.
  const std::string landed = session_id_of(s);
  if (claim_session_reply(*r.state, r.agent_id, r.session_id, landed)) {
    bool handed = false;
    {
      std::lock_guard lock(s.state_mutex);
      if (s.turn && s.turn->run_id == r.run_id) {
        s.turn->claimed_session_id = landed;
        handed = true;
      }
    }
    if (!handed) release_session_reply(*r.state, r.agent_id, landed);
  }
  // The running turn tells the page the session's own id: the next new session must not
  // land in this one.
  if (common::is_blank(r.session_id)) {
    remove_resident_key_if(*r.state, resident_key(r.agent_id, r.session_id), &s);
  }

  while (true) {
    const auto outcome =
        waiter->wait_until(std::chrono::steady_clock::now() + t.turn_slice, nullptr);
    if (outcome != TextMailbox::Outcome::kTimedOut) return true;
    if (opencode) {
      const std::string acp_id = session_id_of(s);
      if (auto error = opencode_log_error(log_start, acp_id)) {
        std::string message;
        if (error->find("Free usage limit reached") != std::string::npos) {
          auto model = remembered_session_model("opencode", r.session_id);
          if (!model) model = remembered_session_model("opencode", acp_id);
          if (model && model->size() >= 9 && common::starts_with(*model, "opencode/")) {
            remember_session_model("opencode", r.session_id, std::nullopt);
            if (acp_id != r.session_id) remember_session_model("opencode", acp_id, std::nullopt);
            bool fresh = false;
            {
              std::lock_guard lock(s.state_mutex);
              fresh = s.turn && s.turn->new_session;
            }
            if (fresh) remember_session_model("opencode", "", std::nullopt);
            message =
                "所选 OpenCode 免费模型额度已用完（Free usage limit reached），已自动切回可用模型，"
                "请重新发送这条消息。";
          }
        }
        if (message.empty()) message = "Agent 调用模型失败：" + *error;
        (void)finish_chat_run(s, message);
        kill_resident_process(s);
        return true;
      }
    }
    bool silent = false;
    {
      std::lock_guard lock(s.state_mutex);
      if (s.turn) {
        const uint64_t now = common::unix_now_ms();
        const uint64_t elapsed =
            now > s.turn->last_activity_ms ? now - s.turn->last_activity_ms : 0;
        silent = elapsed > static_cast<uint64_t>(t.resident_silence_limit.count());
      }
    }
    if (silent) {
      kill_resident_process(s);
      (void)finish_chat_run(s, silence_message(t));
      return true;
    }
  }
}

}  // namespace palimar::chat

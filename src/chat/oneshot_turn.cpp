#include "chat/oneshot_turn.h"
#include "chat/chat_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include <signal.h>

#include "chat/agent_cli.h"
#include "chat/chat_events.h"
#include "chat/chat_runs.h"
#include "chat/chat_timings.h"
#include "chat/reply_lines.h"
#include "chat/resident_turn.h"
#include "chat/session_model_store.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace palimar::chat {
namespace fs = std::filesystem;
namespace {

// Longest output line kept; a longer one is skipped whole.
constexpr size_t kMaxOutputLine = size_t{16} << 20;
// Standard error kept for the error text.
constexpr size_t kMaxStderr = size_t{64} << 10;
constexpr size_t kEmptyStepLimit = 20;

struct Shared {
  std::shared_ptr<SharedChild> process = std::make_shared<SharedChild>();
  std::atomic<uint64_t> last_activity_ms{0};
  std::atomic<bool> silence_fired{false};
  std::atomic<bool> step_guard_fired{false};
  std::mutex stderr_mutex;
  std::string stderr_text;
  // Wakes the watchdog when the turn is over.
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
};

void kill_tree(SharedChild& p) {
  std::lock_guard lock(p.mutex);
  if (p.child) (void)p.child->kill_tree();
}

bool child_exited(SharedChild& p) {
  std::lock_guard lock(p.mutex);
  if (!p.child) return true;
  auto r = p.child->has_exited();
  return !r || *r;
}

void collect_pipe_lines(int fd, Shared& shared) {
  platform::LineReader reader(fd, kMaxStderr);
  std::string line;
  while (true) {
    auto st = reader.next(line);
    if (st == platform::LineReader::Status::kEnd) break;
    if (st != platform::LineReader::Status::kLine || !common::is_valid_utf8(line)) continue;
    std::lock_guard lock(shared.stderr_mutex);
    if (shared.stderr_text.size() + line.size() + 1 <= kMaxStderr) {
      shared.stderr_text += line;
      shared.stderr_text += '\n';
    }
  }
}

void watch_turn_silence(Shared& shared, const ChatTimings& t) {
  std::unique_lock lock(shared.done_mutex);
  while (!shared.done) {
    if (shared.done_cv.wait_for(lock, t.watchdog_period, [&] { return shared.done; })) return;
    lock.unlock();
    if (child_exited(*shared.process)) return;
    const uint64_t now = common::unix_now_ms();
    const uint64_t last = shared.last_activity_ms.load();
    const uint64_t idle = now > last ? now - last : 0;
    if (idle > static_cast<uint64_t>(t.silence_limit.count())) {
      shared.silence_fired = true;
      kill_tree(*shared.process);
      return;
    }
    lock.lock();
  }
}

void finish_error(const TurnRequest& r, const std::string& message) {
  release_session_reply(*r.state, r.agent_id, r.session_id);
  emit_chat_event(*r.state, r.app, r.run_id, "error", message, r.session_id, ChatUsage{});
  emit_chat_event(*r.state, r.app, r.run_id, "done", "", r.session_id, ChatUsage{});
  drop_reply_preview(*r.state, r.run_id);
  drop_activity_time(*r.state, r.run_id);
  (void)take_stopped_mark(*r.state, r.run_id);
  if (r.remote) mark_remote_run_finished(*r.state, r.run_id);
  store::bump_change_counter();
}

std::string silence_minutes(const ChatTimings& t) {
  return std::to_string(std::max<int64_t>(1, t.silence_limit.count() / 60000));
}

}  // namespace

std::vector<std::string> oneshot_arguments(const TurnRequest& r,
                                           const std::optional<std::string>& model,
                                           const std::string& usage_file) {
  std::vector<std::string> a;
  const bool has_model = model && !common::is_blank(*model);
  const std::string& s = r.session_id;
  if (r.agent_id == "codex") {
    a = {"exec",
         "--json",
         "--skip-git-repo-check",
         "-s",
         r.read_only ? "read-only" : "workspace-write",
         "-C",
         r.cwd};
    if (has_model) a.insert(a.end(), {"--model", *model});
    if (!r.new_session) a.insert(a.end(), {"resume", s});
    a.push_back("-");
  } else if (r.agent_id == "claude-code") {
    a = {"-p"};
    if (r.new_session) {
      a.insert(a.end(), {"--session-id", s});
    } else {
      a.insert(a.end(), {"--resume", s});
    }
    a.insert(a.end(), {"--output-format", "stream-json", "--verbose", "--include-partial-messages",
                       "--permission-mode", r.read_only ? "plan" : "acceptEdits"});
    if (has_model) a.insert(a.end(), {"--model", *model});
  } else if (r.agent_id == "opencode") {
    a = {"run", "--format", "json"};
    if (!r.new_session && !common::is_blank(s)) a.insert(a.end(), {"--session", s});
    if (has_model) a.insert(a.end(), {"--model", *model});
    if (r.read_only) {
      a.insert(a.end(), {"--agent", "plan"});
    } else {
      a.push_back("--auto");
    }
    // The message goes on standard input: opencode run quotes a message argument that
    // holds a blank (and escapes its quotes), so the model would not get it as typed.
  } else {
    a = {"-p", r.prompt};
    if (r.new_session) {
      a.insert(a.end(), {"--session-id", s});
    } else {
      a.push_back("--resume=" + s);
    }
    if (has_model) a.insert(a.end(), {"--model", *model});
    if (!r.read_only) a.push_back("--allow-all-tools");
    a.insert(a.end(), {"--usage-output-file", usage_file});
  }
  return a;
}

void run_chat_turn(const TurnRequest& r) {
  const ChatTimings timings = r.state->timings();
  if (timings.offer_resident && run_resident_turn(r)) {
    if (r.remote) mark_remote_run_finished(*r.state, r.run_id);
    return;
  }
  const bool copilot = r.agent_id == "copilot-cli";
  std::string usage_file;
  if (copilot) {
    std::error_code ec;
    fs::create_directories(store::data_dir() / "scripts", ec);
    usage_file = (store::data_dir() / "scripts" / ("copilot-" + r.run_id + ".json")).string();
  }
  auto command = find_agent_cli(r.agent_id);
  if (!command) return finish_error(r, command.error());

  std::optional<std::string> model =
      remembered_session_model(r.agent_id, r.new_session ? std::string() : r.session_id);
  if (model && !is_acceptable_model_name(*model)) model.reset();
  platform::ChildOptions options;
  options.argv = command->argv;
  for (auto& a : oneshot_arguments(r, model, usage_file)) options.argv.push_back(std::move(a));
  // A blank folder runs the agent in the profile, never in whatever folder we run in.
  fs::path cwd = common::is_blank(r.cwd) ? platform::profile_dir() : fs::path(r.cwd);
  std::error_code ec;
  if (fs::is_directory(cwd, ec)) options.cwd = cwd;
  if (r.agent_id == "codex" && !platform::env_var("OPENAI_API_KEY")) {
    // Only this child's environment; the key is never written anywhere else.
    if (auto key = codex_api_key()) options.env.emplace_back("OPENAI_API_KEY", *key);
  }
  auto started = platform::ChildProcess::start(options);
  if (!started) {
    return finish_error(r, "启动 " + command->program + " 失败：" + started.error());
  }

  Shared shared;
  common::UniqueFd in = (*started)->take_stdin();
  common::UniqueFd out = (*started)->take_stdout();
  common::UniqueFd err = (*started)->take_stderr();
  shared.process->child = std::move(*started);

  ChatRunEntry entry;
  entry.agent_id = r.agent_id;
  entry.session_id = r.session_id;
  entry.prompt = common::truncate_code_points(r.prompt, kRunPromptChars);
  entry.process = shared.process;
  register_chat_run(*r.state, r.run_id, std::move(entry));
  store::bump_change_counter();
  emit_chat_activity(*r.state, r.app, r.run_id, true);
  shared.last_activity_ms = common::unix_now_ms();

  std::thread watchdog;
  if (!copilot) watchdog = std::thread([&] { watch_turn_silence(shared, timings); });
  // Standard error is drained before the message is written: a child that reports on
  // standard error before reading its input must not block us both.
  std::thread err_thread([&shared, fd = err.get()] { collect_pipe_lines(fd, shared); });
  if (r.agent_id == "codex" || r.agent_id == "claude-code" || r.agent_id == "opencode") {
    (void)platform::write_all_no_sigpipe(in.get(), r.prompt);
  }
  in.reset();

  TurnState turn;
  turn.session_id = r.session_id;
  auto emit = [&](const std::string& kind, const std::string& text, const std::string& sid,
                  const ChatUsage& usage) {
    emit_chat_event(*r.state, r.app, r.run_id, kind, text, sid, usage);
  };
  // Once the direct child has exited, a descendant that keeps the pipe open holds us for
  // the grace period at most.
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  auto keep_waiting = [&] {
    if (!child_exited(*shared.process)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!exited_at) exited_at = now;
    return now - *exited_at < timings.output_grace;
  };
  platform::LineReader reader(out.get(), kMaxOutputLine, keep_waiting,
                              std::chrono::milliseconds(50));
  size_t empty_steps = 0;
  SessionReplyClaim claim(*r.state, r.agent_id, r.session_id);
  std::string raw;
  while (true) {
    auto st = reader.next(raw);
    if (st == platform::LineReader::Status::kEnd) break;
    if (st != platform::LineReader::Status::kLine || !common::is_valid_utf8(raw)) continue;
    std::string_view line = common::trim(raw);
    if (line.find("text") != std::string_view::npos ||
        line.find("tool") != std::string_view::npos ||
        line.find("command") != std::string_view::npos) {
      shared.last_activity_ms = common::unix_now_ms();
    }
    if (r.agent_id == "opencode") {
      if (line.find("\"type\":\"step_start\"") != std::string_view::npos) {
        if (++empty_steps > kEmptyStepLimit) {
          shared.step_guard_fired = true;
          kill_tree(*shared.process);
          break;
        }
      } else if (line.find("\"type\":\"text\"") != std::string_view::npos ||
                 line.find("\"type\":\"tool") != std::string_view::npos) {
        empty_steps = 0;
      }
    }
    if (copilot) {
      parse_copilot_text_line(turn, line, emit);
      continue;
    }
    if (line.empty() || line.front() != '{') continue;
    auto value = common::parse_json(line);
    if (!value) continue;
    if (r.agent_id == "codex") {
      parse_codex_exec_line(turn, *value, emit);
    } else if (r.agent_id == "opencode") {
      parse_opencode_run_line(turn, *value, emit);
    } else {
      parse_claude_stream_line(turn, *value, emit);
    }
    claim.claim(turn.session_id);
  }

  // Whatever is left of the tree goes with the output: a grandchild must not keep
  // working once the run is over.
  out.reset();
  const auto wait_until = std::chrono::steady_clock::now() + timings.final_wait;
  while (!child_exited(*shared.process) && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(shared.process->mutex);
    // Not reaped yet, so the id and the group cannot have been reused.
    (void)shared.process->child->kill_tree();
    shared.process->child->wait();
  }
  err_thread.join();
  {
    std::lock_guard lock(shared.done_mutex);
    shared.done = true;
  }
  shared.done_cv.notify_all();
  if (watchdog.joinable()) watchdog.join();

  remove_chat_run(*r.state, r.run_id);
  drop_reply_preview(*r.state, r.run_id);
  drop_activity_time(*r.state, r.run_id);
  release_session_reply(*r.state, r.agent_id, r.session_id);
  claim.release();
  store::bump_change_counter();
  const bool stopped = take_stopped_mark(*r.state, r.run_id);
  if (copilot) {
    if (auto text = common::read_file(usage_file)) {
      if (auto v = common::parse_json(*text); v && v->is_object()) {
        for (auto [key, dest] : {std::pair{"lastCallInputTokens", &turn.usage.input_tokens},
                                 std::pair{"lastCallOutputTokens", &turn.usage.output_tokens}}) {
          auto it = v->find(key);
          if (it != v->end() && it->is_number_integer() &&
              (!it->is_number_unsigned() || it->get<uint64_t>() <= INT64_MAX)) {
            *dest = it->get<int64_t>();
          }
        }
      }
    }
    fs::remove(usage_file, ec);
  }
  std::string error_text;
  {
    std::lock_guard lock(shared.stderr_mutex);
    error_text = std::string(common::trim(shared.stderr_text));
  }
  const bool empty = turn.reply_text.blank();
  auto say = [&](const char* kind, std::string text) {
    emit_chat_event(*r.state, r.app, r.run_id, kind, std::move(text), turn.session_id, turn.usage);
  };
  const std::string minutes = silence_minutes(timings);
  if (stopped) {
    if (!empty) say("final", turn.reply_text.take());
  } else if (!empty) {
    say("final", turn.reply_text.take());
    if (shared.step_guard_fired) {
      say("error", "Agent 连续多步没有返回任何内容，已自动终止。");
    } else if (shared.silence_fired) {
      say("error", "Agent 连续 " + minutes + " 分钟没有继续输出，已自动终止。");
    }
  } else if (shared.step_guard_fired) {
    say("error",
        "Agent "
        "连续多步没有返回任何内容，已自动终止。通常是模型服务返回空响应或会话上下文已损坏；请检查 "
        "CLI 的模型配置，或新建一个会话重试。");
  } else if (shared.silence_fired) {
    say("error", "Agent 连续 " + minutes +
                     " 分钟没有任何输出，已自动终止。常见原因是模型服务返回空响应或会话上下文已损坏"
                     "；请检查 CLI 的模型配置，或新建一个会话重试。");
  } else if (!error_text.empty()) {
    say("error", error_text);
  } else {
    say("error", "Agent 没有返回任何内容");
  }
  say("done", "");
  // The closing events record a pulse and a preview; neither may outlive the run.
  drop_reply_preview(*r.state, r.run_id);
  drop_activity_time(*r.state, r.run_id);
  if (r.remote) mark_remote_run_finished(*r.state, r.run_id);
}

}  // namespace palimar::chat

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
#include "chat/oneshot_agents.h"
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
  const OneshotAgent* agent = find_oneshot_agent(r.agent_id);
  if (!agent) return {};
  return agent->arguments(r, model, usage_file);
}

namespace {

// The agent's program, started, with the pipes it was given.
struct StartedTurn {
  common::UniqueFd in;
  common::UniqueFd out;
  common::UniqueFd err;
  std::string usage_file;  // empty unless the agent reports its tokens in a file
};

Result<StartedTurn> start_turn_program(const TurnRequest& r, const OneshotAgent& agent,
                                       Shared& shared) {
  StartedTurn turn;
  if (agent.usage_in_file) {
    std::error_code ec;
    fs::create_directories(store::data_dir() / "scripts", ec);
    turn.usage_file = (store::data_dir() / "scripts" / ("copilot-" + r.run_id + ".json")).string();
  }
  auto command = find_agent_cli(r.agent_id);
  PALIMAR_TRY(command);

  std::optional<std::string> model =
      remembered_session_model(r.agent_id, r.new_session ? std::string() : r.session_id);
  if (model && !is_acceptable_model_name(*model)) model.reset();
  platform::ChildOptions options;
  options.argv = command->argv;
  for (auto& a : agent.arguments(r, model, turn.usage_file)) options.argv.push_back(std::move(a));
  // A blank folder runs the agent in the profile, never in whatever folder we run in.
  fs::path cwd = common::is_blank(r.cwd) ? platform::profile_dir() : fs::path(r.cwd);
  std::error_code ec;
  if (fs::is_directory(cwd, ec)) options.cwd = cwd;
  if (agent.passes_saved_api_key && !platform::env_var("OPENAI_API_KEY")) {
    // Only this child's environment; the key is never written anywhere else.
    if (auto key = codex_api_key()) options.env.emplace_back("OPENAI_API_KEY", *key);
  }
  auto started = platform::ChildProcess::start(options);
  if (!started) return make_error("启动 " + command->program + " 失败：" + started.error());
  turn.in = (*started)->take_stdin();
  turn.out = (*started)->take_stdout();
  turn.err = (*started)->take_stderr();
  shared.process->child = std::move(*started);
  return turn;
}

// Reads the program's output into `turn` until it ends, or a guard stops the program.
void read_turn_output(const TurnRequest& r, const OneshotAgent& agent, int out_fd,
                      const ChatTimings& timings, Shared& shared, SessionReplyClaim& claim,
                      TurnState& turn) {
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
  platform::LineReader reader(out_fd, kMaxOutputLine, keep_waiting, std::chrono::milliseconds(50));
  size_t empty_steps = 0;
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
    if (agent.counts_empty_steps) {
      if (auto empty = opens_empty_step(line)) {
        if (!*empty) {
          empty_steps = 0;
        } else if (++empty_steps > kEmptyStepLimit) {
          shared.step_guard_fired = true;
          kill_tree(*shared.process);
          break;
        }
      }
    }
    agent.read_line(turn, line, emit);
    claim.claim(turn.session_id);
  }
}

// Token counts the agent wrote to its usage file; the file is removed.
void read_usage_file(const std::string& path, ChatUsage& usage) {
  if (auto text = common::read_file(path)) {
    if (auto v = common::parse_json(*text); v && v->is_object()) {
      for (auto [key, dest] : {std::pair{"lastCallInputTokens", &usage.input_tokens},
                               std::pair{"lastCallOutputTokens", &usage.output_tokens}}) {
        auto it = v->find(key);
        if (it != v->end() && it->is_number_integer() &&
            (!it->is_number_unsigned() || it->get<uint64_t>() <= INT64_MAX)) {
          *dest = it->get<int64_t>();
        }
      }
    }
  }
  std::error_code ec;
  fs::remove(path, ec);
}

// The closing events: the reply, why the run ended when it did not end by itself, "done".
void report_turn_end(const TurnRequest& r, TurnState& turn, const Shared& shared, bool stopped,
                     const std::string& error_text, const ChatTimings& timings) {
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
}

}  // namespace

void run_chat_turn(const TurnRequest& r) {
  const ChatTimings timings = r.state->timings();
  if (timings.offer_resident && run_resident_turn(r)) {
    if (r.remote) mark_remote_run_finished(*r.state, r.run_id);
    return;
  }
  const OneshotAgent* agent = find_oneshot_agent(r.agent_id);
  if (!agent) return finish_error(r, r.agent_id + " 暂不支持在对话窗口里续聊");
  Shared shared;
  auto started = start_turn_program(r, *agent, shared);
  if (!started) return finish_error(r, started.error());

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
  if (agent->watched_for_silence) {
    watchdog = std::thread([&] { watch_turn_silence(shared, timings); });
  }
  // Standard error is drained before the message is written: a child that reports on
  // standard error before reading its input must not block us both.
  std::thread err_thread([&shared, fd = started->err.get()] { collect_pipe_lines(fd, shared); });
  if (agent->prompt_on_stdin) (void)platform::write_all_no_sigpipe(started->in.get(), r.prompt);
  started->in.reset();

  TurnState turn;
  turn.session_id = r.session_id;
  SessionReplyClaim claim(*r.state, r.agent_id, r.session_id);
  read_turn_output(r, *agent, started->out.get(), timings, shared, claim, turn);

  // Whatever is left of the tree goes with the output: a grandchild must not keep
  // working once the run is over.
  started->out.reset();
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
  if (agent->usage_in_file) read_usage_file(started->usage_file, turn.usage);
  std::string error_text;
  {
    std::lock_guard lock(shared.stderr_mutex);
    error_text = std::string(common::trim(shared.stderr_text));
  }
  report_turn_end(r, turn, shared, stopped, error_text, timings);
  // The closing events record a pulse and a preview; neither may outlive the run.
  drop_reply_preview(*r.state, r.run_id);
  drop_activity_time(*r.state, r.run_id);
  if (r.remote) mark_remote_run_finished(*r.state, r.run_id);
}

}  // namespace palimar::chat

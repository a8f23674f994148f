/*
 * Acts on the messages that a long-lived agent process writes to its output, in Claude's format,
 * ACP or Codex's. The reader loop at the end parses lines and passes them to
 * dispatch_resident_message, which gives answers to the mailbox waiting for them, replies to the
 * agent's own requests, and turns the rest into events and reply text of the running turn.
 * Whatever ends a turn goes through finish_chat_run, which takes the turn out of the session under
 * state_mutex, so a turn ends once however many paths get there. A second lock, pending_mutex,
 * guards the tables of waiters. When the output closes, the reader ends the process, then the
 * waiters, then the turn.
 */
#include "chat/resident_dispatch.h"

#include <initializer_list>
#include <thread>

#include "chat/chat_events.h"
#include "chat/chat_state.h"
#include "chat/session_model_store.h"
#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "platform/line_reader.h"
#include "store/ledger.h"

namespace palimar::chat {
namespace {

// Lines longer than this are skipped whole; an agent line that size is not a message.
constexpr size_t kMaxRpcLine = size_t{64} << 20;
constexpr size_t kLabelChars = 60;

// Walks down nested objects and gives null at the first step that is missing or is not an object.
// The result points into `root`, which must outlive it.
const Json* at(const Json& root, std::initializer_list<const char*> path) {
  const Json* v = &root;
  for (const char* key : path) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

const std::string* text_at(const Json& root, std::initializer_list<const char*> path) {
  const Json* v = at(root, path);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Only non-negative integer ids match, as the pending table is keyed by uint64_t. A string,
// negative or fractional id counts as no id.
std::optional<uint64_t> unsigned_id(const Json& message) {
  const Json* id = at(message, {"id"});
  if (!id || !id->is_number_integer() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<uint64_t>();
}

// A copy of what an event needs, taken under state_mutex, so that the event can be sent after the
// lock is released and even if the turn ends meanwhile.
struct EventContext {
  ChatState* state = nullptr;
  EventSink* app = nullptr;
  std::string run_id;
  std::string session_id;
  ChatUsage usage;
};

// The turn's own sink goes before the session's. Call with state_mutex held, since it reads the
// turn.
EventSink* app_of(const ResidentSession& s, const ResidentTurn& t) { return t.app ? t.app : s.app; }

// Besides taking the copy, this marks the turn as active now, so calling it has an effect even
// when the result is ignored. Without a running turn it gives nullopt and the caller emits
// nothing.
std::optional<EventContext> turn_event_context(ResidentSession& s) {
  std::lock_guard lock(s.state_mutex);
  if (!s.turn) return std::nullopt;
  s.turn->last_activity_ms = common::unix_now_ms();
  return EventContext{s.state, app_of(s, *s.turn), s.turn->run_id, s.turn->reply.session_id,
                      s.turn->reply.usage};
}

void emit_with(const EventContext& c, const char* kind, std::string text) {
  emit_chat_event(*c.state, c.app, c.run_id, kind, std::move(text), c.session_id, c.usage);
}

void append_turn_delta(ResidentSession& s, const std::string& text) {
  if (text.empty()) return;
  auto c = turn_event_context(s);
  if (!c) return;
  {
    std::lock_guard lock(s.state_mutex);
    // The lock was free since the copy was taken, so the turn may have ended in between; then the
    // piece is dropped and no event goes out.
    if (!s.turn) return;
    s.turn->reply.streamed = true;
    s.turn->reply.reply_text += text;
  }
  emit_with(*c, "delta", text);
}

void emit_turn_tool(ResidentSession& s, const std::string& label) {
  if (auto c = turn_event_context(s)) emit_with(*c, "tool", label);
}

void emit_turn_tool_result(ResidentSession& s, const std::string& text) {
  if (common::is_blank(text)) return;
  if (auto c = turn_event_context(s)) emit_with(*c, "tool-result", text);
}

void end_turn(ResidentSession& s, const std::optional<std::string>& error) {
  (void)finish_chat_run(s, error);
}

// Gives the agent exactly one answer with its id sent back unchanged, so that it does not wait on
// a request nobody handles. Outside ACP the answer is "decline" whatever the method; on ACP,
// methods other than the permission request get the JSON-RPC error for an unknown method.
void answer_request(ResidentSession& s, const Json& message, const std::string& method,
                    const Json& params) {
  Json answer = Json::object();
  answer["id"] = message.at("id");
  answer["jsonrpc"] = "2.0";
  if (!s.is_acp()) {
    answer["result"] = Json{{"decision", "decline"}};
  } else if (method == "session/request_permission") {
    // A read-only session picks among the refusing options, any other among the allowing ones.
    const char* first = s.read_only ? "reject_once" : "allow_once";
    const char* second = s.read_only ? "reject_always" : "allow_always";
    const Json* options = at(params, {"options"});
    const std::string* chosen = nullptr;
    // A one-time grant wins over a lasting one wherever it stands: an automatic answer
    // must not widen what the agent may do in later turns.
    for (const char* wanted : {first, second}) {
      // With the options allow_always and allow_once in that order, the first pass walks past
      // allow_always and takes allow_once; the second pass then stops here.
      if (chosen || !options || !options->is_array()) break;
      for (const Json& o : *options) {
        const std::string* kind = text_at(o, {"kind"});
        const std::string* id = text_at(o, {"optionId"});
        if (kind && id && *kind == wanted) {
          chosen = id;
          break;
        }
      }
    }
    Json outcome = Json::object();
    if (chosen) {
      outcome["outcome"] = "selected";
      outcome["optionId"] = *chosen;
    } else {
      // The agent offered no option of either wanted kind. Nothing else is picked in its place,
      // least of all one of the opposite meaning.
      outcome["outcome"] = "cancelled";
    }
    answer["result"] = Json{{"outcome", std::move(outcome)}};
  } else {
    answer["error"] = Json{{"code", -32601}, {"message", "method not found"}};
  }
  (void)write_rpc_line(s, answer);
}

void handle_codex_notification(ResidentSession& s, const std::string& method, const Json& params) {
  if (method == "error") {
    const Json* retry = at(params, {"willRetry"});
    // The agent goes on by itself after such an error, so the turn must stay open for the text
    // still to come.
    if (retry && retry->is_boolean() && retry->get<bool>()) return;
    std::string text = "Agent 返回了错误";
    if (const std::string* m = text_at(params, {"message"})) {
      text = *m;
    } else if (const std::string* e = text_at(params, {"error", "message"})) {
      text = *e;
    }
    end_turn(s, text);
  } else if (method == "item/started") {
    if (const Json* item = at(params, {"item"})) {
      std::string label = codex_item_label(*item);
      if (!label.empty()) emit_turn_tool(s, label);
    }
  } else if (method == "item/agentMessage/delta") {
    if (const std::string* d = text_at(params, {"delta"})) append_turn_delta(s, *d);
  } else if (method == "turn/completed") {
    {
      // The finished turn lists its messages whole, and their joined text replaces the streamed
      // pieces. If the list is missing or blank, the pieces stay. The lock ends with this block
      // because end_turn takes it again.
      std::lock_guard lock(s.state_mutex);
      const Json* items = at(params, {"turn", "items"});
      if (s.turn && items && items->is_array()) {
        std::string joined;
        for (const Json& item : *items) {
          const std::string* type = text_at(item, {"type"});
          const std::string* text = text_at(item, {"text"});
          if (type && text && *type == "agentMessage") joined += *text;
        }
        if (!common::is_blank(joined)) s.turn->reply.reply_text = joined;
      }
    }
    std::optional<std::string> error;
    if (const std::string* m = text_at(params, {"turn", "error", "message"})) error = *m;
    end_turn(s, error);
  }
}

// Handles progress of the running turn; its end comes as the answer to the prompt instead. A
// thought chunk shows nothing to the user but still refreshes the activity time, so a
// long-thinking agent does not look idle.
void handle_acp_notification(ResidentSession& s, const std::string& method, const Json& params) {
  if (method != "session/update") return;
  const Json* update = at(params, {"update"});
  if (!update) return;
  const std::string* kind = text_at(*update, {"sessionUpdate"});
  if (!kind) return;
  if (*kind == "agent_message_chunk") {
    if (const std::string* t = text_at(*update, {"content", "text"})) append_turn_delta(s, *t);
  } else if (*kind == "agent_thought_chunk") {
    (void)turn_event_context(s);
  } else if (*kind == "tool_call") {
    emit_turn_tool(s, acp_tool_label(*update));
  } else if (*kind == "tool_call_update") {
    const std::string* status = text_at(*update, {"status"});
    // Updates on the way to completion are passed over, so a tool's output is not emitted while
    // the tool still runs.
    if (!status || *status != "completed") return;
    if (auto out = acp_tool_output_text(*update)) emit_turn_tool_result(s, *out);
  }
}

// The answer to a request nobody waits for: on ACP, the end of the turn when it answers
// the turn's own prompt.
void handle_acp_prompt_answer(ResidentSession& s, uint64_t id, const Json& message) {
  {
    std::lock_guard lock(s.state_mutex);
    // An answer with another id, such as a late one to an earlier prompt, must not end the turn
    // that runs now.
    if (!s.turn || s.turn->prompt_request_id != id) return;
  }
  if (auto err = message.find("error"); err != message.end()) {
    std::string text = "Agent 返回了错误";
    if (const std::string* m = text_at(*err, {"message"})) text = *m;
    end_turn(s, text);
    return;
  }
  if (const Json* usage = at(message, {"result", "usage"})) {
    std::lock_guard lock(s.state_mutex);
    // Checked again because the lock was released after the id was compared.
    if (s.turn) {
      // Cached tokens count as input: 120 fresh and 880 cached give 1000. When both totals are
      // zero, the usage already stored is kept.
      const int64_t input = common::saturating_add(read_count(at(*usage, {"inputTokens"})),
                                                   read_count(at(*usage, {"cachedReadTokens"})));
      const int64_t output = read_count(at(*usage, {"outputTokens"}));
      if (input > 0 || output > 0) {
        s.turn->reply.usage.input_tokens = input;
        s.turn->reply.usage.output_tokens = output;
      }
    }
  }
  end_turn(s, std::nullopt);
}

// Reads a Claude line in three steps: note the model, let parse_claude_stream_line update the turn
// and emit its events, and on a "result" line settle the session id and end the turn.
void handle_claude_line(ResidentSession& s, const Json& message) {
  const std::string* type = text_at(message, {"type"});
  std::string model;
  if (type && *type == "system") {
    const std::string* sub = text_at(message, {"subtype"});
    const std::string* m = text_at(message, {"model"});
    if (sub && *sub == "init" && m) model = std::string(common::trim(*m));
  } else if (type && *type == "assistant") {
    if (const std::string* m = text_at(message, {"message", "model"})) {
      model = std::string(common::trim(*m));
    }
  }
  const bool result_line = type && *type == "result";
  std::optional<std::string> reported, alias;
  {
    std::lock_guard lock(s.state_mutex);
    if (!model.empty()) s.model = model;
    // Outside a turn there is no reply to add to, so just the model and the session id are kept.
    if (!s.turn) {
      if (const std::string* sid = text_at(message, {"session_id"}); sid && !sid->empty()) {
        s.session_id = *sid;
      }
      return;
    }
    ResidentTurn& t = *s.turn;
    EventSink* app = app_of(s, t);
    const std::string run_id = t.run_id;
    // Parsing and emitting run with state_mutex held. finish_chat_run needs the same lock, so the
    // turn's "done" cannot slip in between the events of this line.
    parse_claude_stream_line(t.reply, message,
                             [&](const std::string& kind, const std::string& text,
                                 const std::string& sid, const ChatUsage& usage) {
                               emit_chat_event(*s.state, app, run_id, kind, text, sid, usage);
                             });
    t.last_activity_ms = common::unix_now_ms();
    if (result_line && !common::is_blank(t.reply.session_id)) {
      reported = t.reply.session_id;
      // The agent may answer under another id than the one the turn started with, for example
      // after opening a new session. The session is then entered under that id too.
      if (*reported != t.start_session_id) alias = *reported;
    }
  }
  if (reported) {
    std::lock_guard lock(s.state_mutex);
    s.session_id = *reported;
  }
  // This has to come before end_turn: once "done" is out, the next message may arrive under the
  // new id and should find this process. If the session is already being destroyed, the weak
  // pointer gives null and nothing is entered.
  if (alias) {
    if (auto self = s.self.lock()) {
      (void)insert_resident_session(*s.state, resident_key(s.agent_id, *alias), std::move(self));
    }
  }
  if (result_line) end_turn(s, std::nullopt);
}

}  // namespace

// Ends the running turn and hands it to the caller, or gives null when there is none. The closing
// events go out under state_mutex, the clean-up of the run's entries follows after it.
std::unique_ptr<ResidentTurn> finish_chat_run(ResidentSession& s,
                                              const std::optional<std::string>& error,
                                              bool carry_model) {
  std::unique_ptr<ResidentTurn> turn;
  bool stopped = false;
  {
    std::lock_guard lock(s.state_mutex);
    if (!s.turn) return nullptr;
    // Taking the turn out under the lock makes a second caller find nothing and return, so "done"
    // is not sent twice.
    turn = std::move(s.turn);
    // Read before the mark is taken away further down; afterwards a stopped turn would look like a
    // failed one.
    stopped = is_stop_requested(*s.state, turn->run_id);
    EventSink* app = app_of(s, *turn);
    const std::string& sid = turn->reply.session_id;
    const ChatUsage usage = turn->reply.usage;
    const bool has_reply = !turn->reply.reply_text.blank();
    // An error wins over collected text unless the user stopped the turn. A stopped turn with text
    // still gets its "final"; a stopped one without text gets just "done". An unstopped turn with
    // neither error nor text is reported as an error, so it does not end in silence.
    if (!stopped && error) {
      emit_chat_event(*s.state, app, turn->run_id, "error", *error, sid, usage);
    } else if (has_reply) {
      emit_chat_event(*s.state, app, turn->run_id, "final", turn->reply.reply_text.take(), sid,
                      usage);
    } else if (!stopped) {
      emit_chat_event(*s.state, app, turn->run_id, "error", "Agent 没有返回任何内容", sid, usage);
    }
    emit_chat_event(*s.state, app, turn->run_id, "done", "", sid, usage);
  }
  remove_chat_run(*s.state, turn->run_id);
  drop_reply_preview(*s.state, turn->run_id);
  drop_activity_time(*s.state, turn->run_id);
  (void)take_stopped_mark(*s.state, turn->run_id);
  // The turn can hold two claims, one under the id it started with and one under an id claimed
  // later. Both must go, or the session would stay busy under the one left.
  release_session_reply(*s.state, s.agent_id, turn->start_session_id);
  if (!turn->claimed_session_id.empty())
    release_session_reply(*s.state, s.agent_id, turn->claimed_session_id);
  const std::string sid(common::trim(turn->reply.session_id));
  // The model is carried over just for a session that this turn created, that was not stopped and
  // whose id is known.
  if (carry_model && !stopped && turn->new_session && !sid.empty()) {
    carry_new_session_model(s.agent_id, sid);
  }
  store::bump_change_counter();
  return turn;
}

// An empty label means that nothing should be shown, which is how reasoning stays hidden. An
// unknown type is shown by its own name, so a new kind of item still appears.
std::string codex_item_label(const Json& item) {
  if (!item.is_object()) return {};
  const std::string* type = text_at(item, {"type"});
  if (!type) return {};
  if (*type == "webSearch") return "联网检索";
  if (*type == "imageView") return "查看图片";
  if (*type == "reasoning") return {};
  if (*type == "fileChange") return "修改文件";
  if (*type == "mcpToolCall") {
    const std::string* name = text_at(item, {"tool"});
    if (!name) name = text_at(item, {"name"});
    return "调用 " + (name ? *name : std::string("MCP 工具"));
  }
  if (*type == "commandExecution") {
    const std::string* cmd = text_at(item, {"command"});
    return "运行 " + common::truncate_code_points(cmd ? *cmd : std::string("命令"), kLabelChars);
  }
  return *type;
}

std::string acp_tool_label(const Json& update) {
  if (const std::string* title = text_at(update, {"title"}); title && !common::is_blank(*title)) {
    std::string_view t = common::trim(*title);
    // The title is trimmed before the cut, so its first line is not blank, and again after it: "
    // Read a.txt \nmore" becomes "Read a.txt".
    if (size_t nl = t.find('\n'); nl != std::string_view::npos) {
      t = t.substr(0, nl);
      if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    }
    return common::truncate_code_points(common::trim(t), kLabelChars);
  }
  const std::string* kind = text_at(update, {"kind"});
  if (!kind) return "工具调用";
  if (*kind == "read") return "读取文件";
  if (*kind == "edit") return "修改文件";
  if (*kind == "fetch") return "联网检索";
  if (*kind == "search") return "搜索代码";
  if (*kind == "execute") return "运行命令";
  return *kind;
}

// Gives nullopt rather than an empty string when no piece has text. Pieces are trimmed and blank
// ones skipped, so " a ", "" and "b" give "a\nb", which is then clipped.
std::optional<std::string> acp_tool_output_text(const Json& update) {
  const Json* content = at(update, {"content"});
  if (!content || !content->is_array()) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const Json& el : *content) {
    // The text may sit one level down, in the element's "content", or directly in the element.
    const Json* piece = at(el, {"content", "text"});
    if (!piece && el.is_object()) piece = at(el, {"text"});
    if (!piece || !piece->is_string()) continue;
    std::string_view t = common::trim(piece->get_ref<const std::string&>());
    if (t.empty()) continue;
    if (any) joined += '\n';
    joined += t;
    any = true;
  }
  if (!any) return std::nullopt;
  return clip_tool_output(joined);
}

// Sorts a message by its shape. A control answer is tried first, since it has neither method nor
// top-level id to go by. Without a method the message is an answer or a Claude line; with a method
// and an id it is a request; with a method alone it is a notification. A control answer that
// nobody waits for falls through to the later steps.
void dispatch_resident_message(ResidentSession& s, Json message) {
  std::string method;
  if (const std::string* m = text_at(message, {"method"}); m && !m->empty()) method = *m;

  if (const std::string* type = text_at(message, {"type"}); type && *type == "control_response") {
    if (const std::string* rid = text_at(message, {"response", "request_id"})) {
      std::shared_ptr<JsonMailbox> box;
      {
        // The mailbox leaves the table under the lock, so one answer reaches it at most, and it is
        // sent to after the lock is released so that the woken thread can take the lock at once.
        std::lock_guard lock(s.pending_mutex);
        auto it = s.control_requests.find(*rid);
        if (it != s.control_requests.end()) {
          box = std::move(it->second);
          s.control_requests.erase(it);
        }
      }
      if (box) {
        box->send(std::move(message));
        return;
      }
    }
  }

  if (method.empty()) {
    if (auto id = unsigned_id(message)) {
      std::shared_ptr<JsonMailbox> box;
      {
        std::lock_guard lock(s.pending_mutex);
        auto it = s.pending.find(*id);
        if (it != s.pending.end()) {
          box = std::move(it->second);
          s.pending.erase(it);
        }
      }
      // Without a waiter, an ACP answer may be the one that closes the turn's prompt. On the other
      // protocols it is dropped.
      if (box) {
        box->send(std::move(message));
      } else if (s.is_acp()) {
        handle_acp_prompt_answer(s, *id, message);
      }
      return;
    }
    if (s.is_claude()) handle_claude_line(s, message);
    return;
  }

  // Stays null when the message has no "params"; the lookups in the handlers take that as a
  // missing member.
  Json params;
  if (auto p = message.find("params"); p != message.end()) params = *p;
  if (message.contains("id")) {
    answer_request(s, message, method, params);
  } else if (s.is_acp()) {
    handle_acp_notification(s, method, params);
  } else if (!s.is_claude()) {
    handle_codex_notification(s, method, params);
  }
}

// Holds a shared pointer to the session, so the session lives through the clean-up below, and owns
// the descriptor it reads from.
void resident_stdout_reader(ResidentPtr session, common::UniqueFd out) {
  ResidentSession& s = *session;
  {
    // The inner block ends the reader before the descriptor under it is closed.
    platform::LineReader reader(out.get(), kMaxRpcLine);
    std::string raw;
    while (true) {
      const auto st = reader.next(raw);
      if (st == platform::LineReader::Status::kEnd) break;
      // Any status other than a line or the end, such as a line over the limit, costs that line
      // and the loop goes on.
      if (st != platform::LineReader::Status::kLine) continue;
      // A line that is not UTF-8 or not JSON is one bad line, not the end of the agent.
      if (auto value = parse_rpc_line(raw)) dispatch_resident_message(s, std::move(*value));
    }
  }
  out.reset();
  // The output is gone, so the process can answer nothing more: end it (and whatever it
  // started), then fail every waiter at once instead of at its time-out.
  remove_resident_everywhere(*s.state, &s);
  kill_resident_process(s);
  if (s.child) {
    // Polled, not waited for under the lock: a model command or a look at whether the
    // session replies takes the same lock and must not stall until the process is gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks about every 10 ms for at most 5 seconds, then carries on even if the process is still
    // there, so the waiters are not held up without limit.
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(s.child->mutex);
        if (!s.child->child) break;
        auto exited = s.child->child->has_exited();
        // A look that gives no answer also ends the wait, as asking again may never give one.
        if (!exited || *exited) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  {
    std::lock_guard lock(s.stdin_mutex);
    s.stdin_fd.reset();
  }
  std::map<uint64_t, std::shared_ptr<JsonMailbox>> pending;
  std::map<std::string, std::shared_ptr<JsonMailbox>> control;
  {
    std::lock_guard lock(s.pending_mutex);
    // Set in the same locked step as the swaps. A request entered earlier is closed below, and one
    // that takes the lock later can see that no answer will come.
    s.output_ended = true;
    pending.swap(s.pending);
    control.swap(s.control_requests);
  }
  // Works on the swapped-out tables, so pending_mutex is free while the waiters wake up.
  for (auto& [id, box] : pending) box->close();
  for (auto& [id, box] : control) box->close();
  // A turn that already ended gives null here, and its waiter is left alone. Otherwise the user
  // gets the error event and the waiter gets the note.
  if (auto turn = finish_chat_run(s, std::string(kResidentExitedError))) {
    if (turn->waiter) turn->waiter->send(kResidentExitedNote);
  }
  // Comes last, after the process, the waiters and the turn have been dealt with.
  mark_resident_ended(s);
}

}  // namespace palimar::chat

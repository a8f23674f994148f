/*
 * Turns one output line of an agent into changes of a TurnState and calls of the emit callback,
 * with one reader for each output format. Reply text takes two ways at once: it is added to the
 * turn's reply and emitted as a "delta", while tool use and errors are only emitted. A session id
 * found in a line goes on the events emitted after it, and the two flags change how later lines
 * are read, so lines must be fed in the order they arrived. The small lookups at the top give null
 * for a missing or wrongly typed member, which lets the readers chain them without checks in
 * between.
 */
#include "chat/reply_lines.h"

#include <algorithm>
#include <limits>

#include "common/saturating.h"
#include "common/text.h"

namespace palimar::chat {
namespace {

// Codex events, and Claude's apart from its error event, carry this instead of the turn's own
// usage.
const ChatUsage kNoUsage{};

// Accepts null and non-objects and answers null, so one lookup can feed the next. The result
// points into the caller's JSON and lives no longer than that does.
const Json* member(const Json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

const std::string* text_member(const Json* obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const Json* pointer(const Json& root, std::initializer_list<const char*> path) {
  const Json* cur = &root;
  for (const char* k : path) {
    cur = member(cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

// The cut comes before the trim: "  ls -la \r\npwd" gives "ls -la", but a text that begins with a
// line break gives an empty string. Without a line break, find returns npos and substr keeps the
// whole text.
std::string first_line_clipped(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return common::truncate_code_points(common::trim(line), kToolDetailChars);
}

constexpr size_t kChunkBytes = size_t{1} << 20;

}  // namespace

ReplyText& ReplyText::operator+=(std::string_view piece) {
  if (piece.empty()) return *this;
  // A piece is never split over two chunks. With 1,048,570 bytes held, a piece of 10 would pass
  // 1,048,576, so it opens a new chunk and the last 6 bytes stay unused. A piece larger than a
  // chunk gets one of its own size. Reserving up front means that later appends do not move what
  // is already there.
  if (chunks_.empty() || chunks_.back().size() + piece.size() > kChunkBytes) {
    chunks_.emplace_back();
    chunks_.back().reserve(std::max(kChunkBytes, piece.size()));
  }
  chunks_.back().append(piece);
  size_ += piece.size();
  return *this;
}

// The old text is gone before the new one is read, so `whole` must not view into this object's own
// chunks.
ReplyText& ReplyText::operator=(std::string_view whole) {
  chunks_.clear();
  size_ = 0;
  return *this += whole;
}

bool ReplyText::blank() const {
  for (const auto& c : chunks_) {
    if (!common::is_blank(c)) return false;
  }
  return true;
}

// Needs room for the full reply once, then gives back each chunk as soon as it is copied. The swap
// with an empty string releases the chunk's memory, which clear() need not do.
std::string ReplyText::take() {
  std::string out;
  out.reserve(size_);
  for (auto& c : chunks_) {
    out.append(c);
    std::string().swap(c);
  }
  chunks_.clear();
  size_ = 0;
  // trim_end yields a view of the front part of `out`, so its length is all that is needed to cut
  // in place.
  out.resize(common::trim_end(out).size());
  return out;
}

std::string ReplyText::str() const {
  std::string out;
  for (const auto& c : chunks_) out += c;
  return out;
}

int64_t read_count(const Json* v) {
  if (!v) return 0;
  // The JSON library also counts unsigned numbers as integers, hence the second test. Negative
  // values pass through unchanged; 5.0 is a float and gives 0, and so does 9223372036854775808,
  // which is one above the signed maximum.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
  }
  return 0;
}

std::string clip_tool_output(std::string_view trimmed) {
  // The limit counts code points, not bytes, so a multi-byte character is not cut in half. The
  // note comes on top of the limit: 701 characters become 700 plus the note.
  if (common::count_code_points(trimmed) <= kToolOutputChars) return std::string(trimmed);
  return common::truncate_code_points(trimmed, kToolOutputChars) + "\n…（已截断）";
}

std::string tool_label_of_command(std::string_view command) {
  std::string line = first_line_clipped(command);
  if (line.empty()) return "运行命令";
  return "运行命令 · " + line;
}

void parse_codex_exec_line(TurnState& turn, const Json& value, const EmitFn& emit) {
  const std::string* type_p = text_member(&value, "type");
  const std::string type = type_p ? *type_p : std::string();
  const Json* payload = member(&value, "payload");
  if (type == "thread.started" || type == "session_meta") {
    // There is no break, so the last match wins: the payload beats the top level, and within one
    // object "id" beats "session_id", which beats "thread_id".
    for (const Json* src : {&value, payload}) {
      for (const char* k : {"thread_id", "session_id", "id"}) {
        const std::string* s = text_member(src, k);
        if (s && !s->empty()) turn.session_id = *s;
      }
    }
  } else if (type == "turn.completed") {
    if (const Json* usage = member(&value, "usage")) {
      // Set, not added: a later "turn.completed" replaces these counts, and a count missing from
      // its usage becomes 0.
      turn.usage.input_tokens = read_count(member(usage, "input_tokens"));
      turn.usage.output_tokens = read_count(member(usage, "output_tokens"));
    }
  } else if (type == "item.started" || type == "item.completed") {
    const Json* item = member(&value, "item");
    if (!item) item = payload;
    const std::string* item_type = text_member(item, "type");
    if (!item_type) return;
    const bool completed = type == "item.completed";
    if (*item_type == "agent_message") {
      const std::string* text = text_member(item, "text");
      if (!text) text = text_member(item, "message");
      // Text counts on completion alone, so a message that is also announced by "item.started" is
      // not put into the reply twice.
      if (completed && text && !text->empty()) {
        turn.reply_text += *text;
        emit("delta", *text, turn.session_id, kNoUsage);
      }
    } else if (*item_type == "command_execution") {
      const std::string* command = text_member(item, "command");
      emit("tool", command ? tool_label_of_command(*command) : std::string("运行命令"),
           turn.session_id, kNoUsage);
      if (!completed) return;
      // The first of these names that holds a string decides, even if that string is blank; the
      // later names are then not tried and no result is emitted.
      for (const char* k : {"aggregated_output", "formatted_output", "output"}) {
        const std::string* out = text_member(item, k);
        if (!out) continue;
        std::string_view trimmed = common::trim(*out);
        if (!trimmed.empty())
          emit("tool-result", clip_tool_output(trimmed), turn.session_id, kNoUsage);
        break;
      }
    }
  } else if (type == "event_msg") {
    const std::string* pt = text_member(payload, "type");
    const std::string* msg = text_member(payload, "message");
    if (pt && *pt == "agent_message" && msg && !msg->empty()) {
      turn.reply_text += *msg;
      emit("delta", *msg, turn.session_id, kNoUsage);
    }
  } else if (type == "error") {
    // A message in the payload hides the top-level one even when it is not a string; the fixed
    // text is used then.
    const Json* m =
        member(payload, "message") ? member(payload, "message") : member(&value, "message");
    std::string text =
        m && m->is_string() ? m->get<std::string>() : std::string("Codex 返回了错误");
    emit("error", text, turn.session_id, kNoUsage);
  }
}

void parse_opencode_run_line(TurnState& turn, const Json& value, const EmitFn& emit) {
  if (const std::string* sid = text_member(&value, "sessionID"); sid && !sid->empty()) {
    turn.session_id = *sid;
  }
  const std::string* type = text_member(&value, "type");
  if (!type) return;
  if (*type == "text") {
    const Json* t = pointer(value, {"part", "text"});
    if (t && t->is_string() && !t->get_ref<const std::string&>().empty()) {
      turn.reply_text += t->get_ref<const std::string&>();
      emit("delta", t->get_ref<const std::string&>(), turn.session_id, turn.usage);
    }
  } else if (*type == "step_finish") {
    if (const Json* tokens = pointer(value, {"part", "tokens"})) {
      // Each finished step reports its own share, so the counts add up: steps with 100 and 50
      // input tokens leave 150. The sum stops at the limit instead of overflowing. The cost below
      // adds up in the same way.
      turn.usage.input_tokens =
          common::saturating_add(turn.usage.input_tokens, read_count(member(tokens, "input")));
      turn.usage.output_tokens =
          common::saturating_add(turn.usage.output_tokens, read_count(member(tokens, "output")));
    }
    const Json* cost = pointer(value, {"part", "cost"});
    if (cost && cost->is_number()) turn.usage.cost_usd += cost->get<double>();
  } else if (*type == "error") {
    const Json* m = pointer(value, {"error", "data", "message"});
    if (!m) m = pointer(value, {"error", "message"});
    std::string text =
        m && m->is_string() ? m->get<std::string>() : std::string("opencode 返回了错误");
    // The message may carry terminal colour codes, which would show up as stray characters in the
    // event.
    emit("error", strip_ansi(text), turn.session_id, turn.usage);
  }
}

// The first line that starts with one of these words switches to the statistics block. That line
// and the rest of the turn stay out of the reply, since nothing here clears the flag.
void parse_copilot_text_line(TurnState& turn, std::string_view line, const EmitFn& emit) {
  if (line.empty()) return;
  for (const char* p : {"Changes", "AI Credits", "Tokens", "Resume", "Total"}) {
    if (common::starts_with(line, p)) {
      turn.stats_mode = true;
      return;
    }
  }
  if (turn.stats_mode) return;
  // The line came without its line break, so one is put back to keep the reply's lines apart.
  std::string text = std::string(line) + "\n";
  turn.reply_text += text;
  emit("delta", text, turn.session_id, turn.usage);
}

namespace {

// Gives the tool's name and, for the tools listed, the input member that says most about the call:
// Bash with the command "ls -la" becomes "Bash · ls -la". Other tools, and a missing or blank
// detail, give the bare name.
std::string claude_tool_label(const Json& block) {
  const std::string* name = text_member(&block, "name");
  if (!name) return "工具";
  const Json* input = member(&block, "input");
  const std::string* detail = nullptr;
  const std::string& n = *name;
  if (n == "Bash" || n == "PowerShell") {
    detail = text_member(input, "command");
  } else if (n == "Read" || n == "Edit" || n == "Write" || n == "NotebookEdit") {
    detail = text_member(input, "file_path");
  } else if (n == "Grep" || n == "Glob") {
    detail = text_member(input, "pattern");
  } else if (n == "WebFetch" || n == "WebSearch") {
    detail = member(input, "url") ? text_member(input, "url") : text_member(input, "query");
  }
  if (!detail || common::is_blank(*detail)) return n;
  return n + " · " + first_line_clipped(*detail);
}

}  // namespace

void parse_claude_stream_line(TurnState& turn, const Json& value, const EmitFn& emit) {
  const std::string* type = text_member(&value, "type");
  if (!type) return;
  if (*type == "stream_event") {
    const Json* event = member(&value, "event");
    const std::string* et = text_member(event, "type");
    const Json* delta = member(event, "delta");
    const std::string* dt = text_member(delta, "type");
    const std::string* text = text_member(delta, "text");
    if (et && *et == "content_block_delta" && dt && *dt == "text_delta" && text && !text->empty()) {
      // From here on, the text blocks of "assistant" lines are passed over, because they repeat in
      // whole what was streamed in pieces.
      turn.streamed = true;
      turn.reply_text += *text;
      emit("delta", *text, turn.session_id, kNoUsage);
    }
  } else if (*type == "assistant" || *type == "user") {
    const Json* content = pointer(value, {"message", "content"});
    if (!content || !content->is_array()) return;
    for (const Json& block : *content) {
      const std::string* bt = text_member(&block, "type");
      if (!bt) continue;
      if (*type == "assistant") {
        if (*bt == "text") {
          const std::string* text = text_member(&block, "text");
          if (text && !text->empty() && !turn.streamed) {
            turn.reply_text += *text;
            emit("delta", *text, turn.session_id, kNoUsage);
          }
        } else if (*bt == "tool_use") {
          emit("tool", claude_tool_label(block), turn.session_id, kNoUsage);
        }
      } else if (*bt == "tool_result") {
        const Json* c = member(&block, "content");
        std::string output;
        // Content is either one string or a list of parts. Texts "a" and "b" join to "a\nb"; parts
        // without text are skipped, and any other shape drops this block alone.
        if (c && c->is_string()) {
          output = c->get<std::string>();
        } else if (c && c->is_array()) {
          bool first = true;
          for (const Json& part : *c) {
            const std::string* t = text_member(&part, "text");
            if (!t) continue;
            if (!first) output += "\n";
            output += *t;
            first = false;
          }
        } else {
          continue;
        }
        std::string_view trimmed = common::trim(output);
        if (trimmed.empty()) continue;
        emit("tool-result", clip_tool_output(trimmed), turn.session_id, kNoUsage);
      }
    }
  } else if (*type == "system") {
    if (const std::string* sid = text_member(&value, "session_id"); sid && !sid->empty()) {
      turn.session_id = *sid;
    }
  } else if (*type == "result") {
    if (const std::string* sid = text_member(&value, "session_id"); sid && !sid->empty()) {
      turn.session_id = *sid;
    }
    const Json* cost = member(&value, "total_cost_usd");
    if (cost && cost->is_number()) turn.usage.cost_usd = cost->get<double>();
    if (const Json* usage = member(&value, "usage")) {
      // Input is the sum of fresh, cache-writing and cache-read tokens: 10, 200 and 3000 give
      // 3210. These totals replace earlier values instead of adding to them.
      turn.usage.input_tokens = common::saturating_add(
          common::saturating_add(read_count(member(usage, "input_tokens")),
                                 read_count(member(usage, "cache_creation_input_tokens"))),
          read_count(member(usage, "cache_read_input_tokens")));
      turn.usage.output_tokens = read_count(member(usage, "output_tokens"));
    }
    const Json* is_error = member(&value, "is_error");
    const std::string* result = text_member(&value, "result");
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
      emit("error", result ? *result : std::string("Agent 返回了错误"), turn.session_id,
           turn.usage);
    } else if (result && !common::is_blank(*result)) {
      // The final text takes the place of the collected pieces, and no "delta" goes out for it. A
      // blank result leaves the pieces as they are.
      turn.reply_text = *result;
    }
  }
}

}  // namespace palimar::chat

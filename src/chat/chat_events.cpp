#include "chat/chat_events.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "chat/chat_state.h"
#include "chat/event_sink.h"
#include "common/clock.h"
#include "common/text.h"
#include "store/ledger.h"
#include "store/snapshot_cache.h"

namespace palimar::chat {
namespace {

constexpr size_t kPreviewChars = 200;
constexpr size_t kPollBatch = 200;

RemoteBuffer* find_buffer(ChatEventTables& tables, const std::string& run_id) {
  for (auto& b : tables.buffers) {
    if (b.run_id == run_id) return &b;
  }
  return nullptr;
}

// Cut to at most `max` bytes without splitting a character.
std::string cap_bytes(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string last_chars(const std::string& text, size_t n) {
  const size_t count = common::count_code_points(text);
  if (count <= n) return text;
  size_t skip = count - n;
  size_t pos = 0;
  while (skip > 0 && pos < text.size()) {
    common::decode_utf8(text, pos);
    --skip;
  }
  return text.substr(pos);
}

// Under a lease of the sink.
bool send_chat_activity(ChatState& state, EventSink* app, const std::string& run_id, bool forced) {
  ChatEventTables& tables = state.events;
  if (!app) return false;
  const int64_t now = common::unix_now_ms();
  const int64_t throttle = state.timings().activity_throttle.count();
  {
    std::lock_guard lock(tables.activity_mutex);
    auto it = tables.activity.find(run_id);
    if (!forced && it != tables.activity.end()) {
      const int64_t since = now > it->second ? now - it->second : 0;
      if (since < throttle) return false;
    }
    tables.activity[run_id] = now;
  }
  OrderedJson payload = OrderedJson::object();
  payload["runId"] = run_id;
  app->emit("chat-activity", payload);
  return true;
}

}  // namespace

OrderedJson chat_event_to_json(const ChatEvent& e) { return chat_event_to_json(ChatEvent(e)); }

OrderedJson chat_event_to_json(ChatEvent&& e) {
  OrderedJson j = OrderedJson::object();
  j["runId"] = e.run_id;
  j["kind"] = e.kind;
  j["text"] = "";
  j["sessionId"] = e.session_id;
  if (std::isfinite(e.cost_usd)) {
    j["costUsd"] = e.cost_usd;
  } else {
    j["costUsd"] = nullptr;
  }
  j["inputTokens"] = e.input_tokens;
  j["outputTokens"] = e.output_tokens;
  // Last, once no key is added any more: the object's storage copies its members when it
  // grows, which would copy a whole reply.
  j["text"] = std::move(e.text);
  return j;
}

OrderedJson chat_events_json(const std::vector<ChatEvent>& events) {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : events) out.push_back(chat_event_to_json(e));
  return out;
}

void emit_chat_event(ChatState& state, EventSink* app, const std::string& run_id,
                     const std::string& kind, std::string text, const std::string& session_id,
                     const ChatUsage& usage) {
  ChatEventTables& tables = state.events;
  {
    std::lock_guard lock(tables.buffers_mutex);
    if (RemoteBuffer* b = find_buffer(tables, run_id)) {
      // A buffer that is full keeps only the events that close the run, so the phone
      // still learns how it ended.
      const bool closing = kind == "final" || kind == "error" || kind == "done";
      if (b->events.size() < kMaxRemoteEvents || closing) {
        b->events.push_back(ChatEvent{run_id, kind, cap_bytes(text, kMaxRemoteEventText),
                                      session_id, usage.cost_usd, usage.input_tokens,
                                      usage.output_tokens});
      }
    }
  }
  if (kind == "delta" || kind == "final") {
    std::lock_guard lock(tables.preview_mutex);
    std::string& preview = tables.previews[run_id];
    if (kind == "delta") {
      preview += text;
    } else {
      preview = last_chars(text, kPreviewChars);
    }
    // 200 characters are at most 800 bytes; trimming only past that keeps each delta cheap.
    if (preview.size() > 4 * kPreviewChars) preview = last_chars(preview, kPreviewChars);
  }
  if (ChatState::SinkLease lease = state.lease_sink(); app && lease) {
    ChatEvent event{run_id,
                    kind,
                    std::move(text),
                    session_id,
                    usage.cost_usd,
                    usage.input_tokens,
                    usage.output_tokens};
    app->emit("session-chat", chat_event_to_json(std::move(event)));
    store::invalidate_snapshot_cache();
    const bool forced = kind == "tool" || kind == "done" || kind == "final" || kind == "error";
    if (send_chat_activity(state, app, run_id, forced)) store::bump_change_counter();
  }
  wake_chat_pollers(state);
}

bool emit_chat_activity(ChatState& state, EventSink* app, const std::string& run_id, bool forced) {
  ChatState::SinkLease lease = state.lease_sink();
  return lease && send_chat_activity(state, app, run_id, forced);
}

void open_remote_run_buffer(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.buffers_mutex);
  tables.buffers.remove_if([&](const RemoteBuffer& b) { return b.run_id == run_id; });
  tables.buffers.push_back(RemoteBuffer{run_id, {}});
  while (tables.buffers.size() > kMaxRemoteBuffers) {
    std::lock_guard fin(tables.finished_mutex);
    // The oldest finished run first; a running run's buffer only when every other one
    // is still running, and never the one just opened (it is last).
    auto victim = tables.buffers.begin();
    for (auto it = tables.buffers.begin(); std::next(it) != tables.buffers.end(); ++it) {
      if (tables.finished.count(it->run_id)) {
        victim = it;
        break;
      }
    }
    tables.finished.erase(victim->run_id);
    tables.buffers.erase(victim);
  }
}

void mark_remote_run_finished(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.finished_mutex);
  tables.finished.insert(run_id);
}

bool has_remote_run_buffer(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.buffers_mutex);
  return find_buffer(tables, run_id) != nullptr;
}

PolledEvents poll_chat_events(ChatState& state, const std::string& run_id, uint64_t since,
                              uint64_t wait_ms) {
  ChatEventTables& tables = state.events;
  using Clock = std::chrono::steady_clock;
  const ChatTimings t = state.timings();
  const auto max_wait = static_cast<uint64_t>(t.poll_max_wait.count());
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(wait_ms, max_wait));
  while (true) {
    PolledEvents out;
    {
      std::lock_guard lock(tables.buffers_mutex);
      if (RemoteBuffer* b = find_buffer(tables, run_id); b && since < b->events.size()) {
        const size_t end = std::min<size_t>(b->events.size(), since + kPollBatch);
        out.events.assign(b->events.begin() + static_cast<std::ptrdiff_t>(since),
                          b->events.begin() + static_cast<std::ptrdiff_t>(end));
      }
      std::lock_guard fin(tables.finished_mutex);
      out.finished = tables.finished.count(run_id) > 0;
    }
    if (!out.events.empty() || wait_ms == 0 || out.finished) return out;
    const auto now = Clock::now();
    if (now >= deadline) return PolledEvents{};
    auto slice = std::min<Clock::duration>(deadline - now, t.poll_slice);
    std::unique_lock lock(tables.poll_mutex);
    tables.poll_cv.wait_for(lock, slice);
  }
}

void wake_chat_pollers(ChatState& state) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.poll_mutex);
  tables.poll_cv.notify_all();
}

std::string reply_preview(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.preview_mutex);
  auto it = tables.previews.find(run_id);
  return it == tables.previews.end() ? std::string() : last_chars(it->second, kPreviewChars);
}

void drop_reply_preview(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.preview_mutex);
  tables.previews.erase(run_id);
}

void drop_activity_time(ChatState& state, const std::string& run_id) {
  ChatEventTables& tables = state.events;
  std::lock_guard lock(tables.activity_mutex);
  tables.activity.erase(run_id);
}

}  // namespace palimar::chat

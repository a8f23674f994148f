#include "gateway/usage_recorder.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/saturating.h"
#include "common/text.h"
#include "gateway/llm_call.h"

namespace palimar::gateway {

namespace {

constexpr std::string_view kUnassigned = "未归属";

std::optional<int64_t> read_count(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The value of the first key of `keys` that the object has; null pointer when none.
const Json* first_present(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

const Json* nested(const Json& obj, const char* outer, const char* inner) {
  auto it = obj.find(outer);
  if (it == obj.end() || !it->is_object()) return nullptr;
  auto jt = it->find(inner);
  return jt == it->end() ? nullptr : &*jt;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

struct BodyReading {
  std::string model;
  UsageCounts usage;
  bool status_is_error = false;
};

void take_larger(UsageCounts& into, const UsageCounts& event) {
  into.input_tokens = std::max(into.input_tokens, event.input_tokens);
  into.output_tokens = std::max(into.output_tokens, event.output_tokens);
  into.cache_read_tokens = std::max(into.cache_read_tokens, event.cache_read_tokens);
  into.cache_write_tokens = std::max(into.cache_write_tokens, event.cache_write_tokens);
  into.found = true;
}

BodyReading read_event_stream(std::string_view bytes) {
  BodyReading out;
  const std::string text = common::lossy_utf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 4 || !line.starts_with("data:")) continue;
    const std::string_view data = common::trim(line.substr(5));
    if (data.empty() || data == "[DONE]") continue;
    auto parsed = common::parse_json(data);
    if (!parsed || !parsed->is_object()) continue;
    const Json& event = *parsed;

    const Json* model = member(event, "model");
    if (!model) model = nested(event, "message", "model");
    if (!model) model = nested(event, "response", "model");
    if (model && model->is_string() && !model->get_ref<const std::string&>().empty()) {
      out.model = model->get<std::string>();
    }

    const Json* usage = member(event, "usage");
    if (!usage && event.contains("message")) {
      usage = nested(event, "message", "usage");
    } else if (!usage) {
      usage = nested(event, "response", "usage");
    }
    if (usage) {
      const UsageCounts counts = read_usage_counts(Json{{"usage", *usage}});
      if (counts.found) take_larger(out.usage, counts);
    }
  }
  return out;
}

BodyReading read_json_answer(std::string_view bytes, uint16_t status) {
  BodyReading out;
  auto parsed = common::parse_json(bytes);
  if (!parsed) return out;
  const Json& body = *parsed;
  if (const Json* model = member(body, "model"); model && model->is_string()) {
    out.model = model->get<std::string>();
  }
  out.usage = read_usage_counts(body);
  // Some providers answer errors with a 2xx status; the record should not count them
  // as successful calls.
  // An "error" that is null says nothing either way, so the "code" rule still applies.
  if (status >= 200 && status <= 299 && body.is_object() && !body.empty()) {
    if (auto it = body.find("error"); it != body.end() && !it->is_null()) {
      out.status_is_error = true;
    } else if (body.contains("code") && !body.contains("usage") && !body.contains("choices") &&
               !body.contains("content")) {
      out.status_is_error = true;
    }
  }
  return out;
}

}  // namespace

UsageCounts read_usage_counts(const Json& value) {
  UsageCounts out;
  const Json* usage = member(value, "usage");
  if (!usage || !usage->is_object()) return out;
  auto count_of = [](const Json* v) -> std::optional<int64_t> {
    if (!v) return std::nullopt;
    return read_count(*v);
  };
  const auto input = count_of(first_present(*usage, {"prompt_tokens", "input_tokens"}));
  const auto output = count_of(first_present(*usage, {"completion_tokens", "output_tokens"}));
  if (!input && !output) return out;
  out.input_tokens = input.value_or(0);
  out.output_tokens = output.value_or(0);

  const Json* cache_read = first_present(*usage, {"cache_read_input_tokens", "cache_read_tokens"});
  if (!cache_read) cache_read = nested(*usage, "prompt_tokens_details", "cached_tokens");
  if (!cache_read) cache_read = nested(*usage, "input_tokens_details", "cached_tokens");
  out.cache_read_tokens = count_of(cache_read).value_or(0);
  out.cache_write_tokens =
      count_of(first_present(*usage, {"cache_creation_input_tokens", "cache_write_tokens"}))
          .value_or(0);
  out.found = true;
  return out;
}

std::string detect_agent(std::string_view user_agent,
                         const std::optional<std::string>& agent_override) {
  if (agent_override && !common::is_blank(*agent_override)) return *agent_override;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAgents = {{
      {"claude", "Claude Code"},
      {"codex", "Codex"},
      {"copilot", "Copilot"},
      {"cursor", "Cursor"},
      {"trae", "Trae"},
      {"qoder", "Qoder"},
      {"continue", "Continue"},
      {"aider", "Aider"},
      {"cline", "Cline"},
  }};
  const std::string lower = common::to_lower(common::lossy_utf8(user_agent));
  for (const auto& [needle, name] : kAgents) {
    if (lower.find(needle) != std::string::npos) return std::string(name);
  }
  return "Gateway";
}

void record_reported_usage(const Json& body) {
  LlmCall call = new_llm_call();
  call.project = std::string(kUnassigned);
  call.agent = "Agent";
  call.model = "unknown";
  call.provider = "report";
  if (body.is_object()) {
    auto text = [&](const char* key, std::string& out) {
      if (const Json* v = member(body, key); v && v->is_string()) out = v->get<std::string>();
    };
    text("project", call.project);
    text("agent", call.agent);
    text("model", call.model);
    text("provider", call.provider);
    if (const Json* v = member(body, "input_tokens"))
      call.input_tokens = read_count(*v).value_or(0);
    if (const Json* v = member(body, "output_tokens"))
      call.output_tokens = read_count(*v).value_or(0);
    if (const Json* v = member(body, "stream"); v && v->is_boolean()) call.stream = v->get<bool>();
  }
  call.total_tokens = common::saturating_add(call.input_tokens, call.output_tokens);
  call.observed = true;
  call.estimated = false;
  call.status = 200;
  append_llm_call(call);
}

namespace {

LlmCall proxied_call(const ProxiedCallInfo& info, std::string_view body,
                     std::chrono::system_clock::time_point made_at,
                     std::chrono::steady_clock::time_point made_steady) {
  const BodyReading reading =
      info.stream ? read_event_stream(body) : read_json_answer(body, info.status);
  LlmCall call = new_llm_call(made_at);
  call.project = info.project;
  call.run_id = info.run_id;
  call.todo_id = info.todo_id;
  call.provider = info.provider;
  call.provider_request_id = info.provider_request_id;
  call.stream = info.stream;
  call.agent = detect_agent(info.user_agent, info.agent_override);
  call.model = reading.model.empty() ? "unknown" : reading.model;
  call.input_tokens = reading.usage.input_tokens;
  call.output_tokens = reading.usage.output_tokens;
  call.cache_read_tokens = reading.usage.cache_read_tokens;
  call.cache_write_tokens = reading.usage.cache_write_tokens;
  call.total_tokens = common::saturating_add(call.input_tokens, call.output_tokens);
  call.status = reading.status_is_error ? 502 : info.status;
  const bool success = call.status >= 200 && call.status <= 299;
  call.observed = reading.usage.found && success;
  call.estimated = success && !reading.usage.found;
  const auto elapsed = made_steady - info.started_at;
  call.latency_ms =
      elapsed.count() > 0
          ? static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
          : 0;
  return call;
}

// One thread that makes and appends the records of proxied calls, in batches. A call
// that finds too much already waiting, or no thread, is recorded by its caller.
class CallRecorder {
 public:
  struct Job {
    ProxiedCallInfo info;
    std::string body;
    std::chrono::system_clock::time_point made_at;
    std::chrono::steady_clock::time_point made_steady;
    std::filesystem::path file;
  };

  // A record on its way: `flush` waits for it until it is submitted or released.
  void reserve() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }

  void release() {
    std::lock_guard lock(mutex_);
    --pending_;
    written_.notify_all();
  }

  // Takes a reserved record.
  void submit(Job job) {
    {
      std::unique_lock lock(mutex_);
      if (queued_bytes_ + job.body.size() <= kMaxQueuedBytes && running_locked()) {
        queued_bytes_ += job.body.size();
        queue_.push_back(std::move(job));
        // While calls keep coming the recorder looks for them on its own; only one that
        // went to sleep is woken, so a busy gateway pays no wake-up per call.
        if (asleep_) work_.notify_one();
        return;
      }
    }
    try {
      // A failure shows in the gateway's status (llm_call_append_failure).
      (void)append_llm_calls(job.file,
                             {proxied_call(job.info, job.body, job.made_at, job.made_steady)});
    } catch (...) {
      // Lost, as a record that cannot be written.
    }
    release();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) work_.notify_one();
    written_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  static constexpr size_t kMaxQueuedBytes = 64ull * 1024 * 1024;
  static constexpr std::chrono::milliseconds kBatchWindow{20};
  static constexpr int kQuietRounds = 50;  // a second without calls

  bool running_locked() {
    if (started_) return true;
    try {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "gateway-record");
        run();
      }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      return false;  // tried again with the next call
    }
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    int quiet_rounds = 0;
    for (;;) {
      // Calls that come within a short while are written together; after a quiet spell
      // the recorder sleeps until a call wakes it.
      if (queue_.empty() && quiet_rounds < kQuietRounds) {
        work_.wait_for(lock, kBatchWindow);
        if (queue_.empty()) {
          ++quiet_rounds;
          continue;
        }
      }
      if (queue_.empty()) {
        asleep_ = true;
        work_.wait(lock, [this] { return !queue_.empty(); });
        asleep_ = false;
      }
      quiet_rounds = 0;
      std::deque<Job> batch = std::exchange(queue_, {});
      queued_bytes_ = 0;
      lock.unlock();
      // Consecutive calls to one file leave in one write.
      std::vector<LlmCall> calls;
      for (size_t i = 0; i < batch.size(); ++i) {
        const Job& j = batch[i];
        try {
          calls.push_back(proxied_call(j.info, j.body, j.made_at, j.made_steady));
        } catch (...) {
          // A record that cannot be made is lost, as one that cannot be written.
        }
        if (i + 1 == batch.size() || batch[i + 1].file != j.file) {
          (void)append_llm_calls(j.file, calls);
          calls.clear();
        }
      }
      const size_t done = batch.size();
      batch.clear();
      lock.lock();
      pending_ -= done;
      written_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable written_;
  std::deque<Job> queue_;
  size_t queued_bytes_ = 0;
  size_t pending_ = 0;
  bool started_ = false;
  bool asleep_ = false;
};

CallRecorder& call_recorder() {
  // Never destroyed: request threads may still hand records over while the process exits.
  static CallRecorder* recorder = new CallRecorder();
  return *recorder;
}

// Records handed over before the process ends still reach the file.
struct FlushAtExit {
  ~FlushAtExit() { call_recorder().flush(); }
} g_flush_at_exit;

}  // namespace

void record_proxied_usage(const ProxiedCallInfo& info, std::string_view body) {
  const auto& clock = common::clock();
  (void)append_llm_calls(llm_calls_path(),
                         {proxied_call(info, body, clock.now(), clock.steady_now())});
}

CallRecordTicket::CallRecordTicket() : CallRecordTicket(llm_calls_path()) {}

CallRecordTicket::CallRecordTicket(std::filesystem::path file)
    : made_at_(common::clock().now()),
      made_steady_(common::clock().steady_now()),
      file_(std::move(file)),
      live_(true) {
  call_recorder().reserve();
}

CallRecordTicket::CallRecordTicket(CallRecordTicket&& other) noexcept
    : made_at_(other.made_at_),
      made_steady_(other.made_steady_),
      file_(std::move(other.file_)),
      live_(std::exchange(other.live_, false)) {}

CallRecordTicket::~CallRecordTicket() {
  if (live_) call_recorder().release();
}

void CallRecordTicket::hand_over(ProxiedCallInfo info, std::string body) {
  if (!live_) return;
  live_ = false;
  call_recorder().submit(CallRecorder::Job{std::move(info), std::move(body), made_at_, made_steady_,
                                           std::move(file_)});
}

void record_proxied_usage_soon(ProxiedCallInfo info, std::string body) {
  CallRecordTicket().hand_over(std::move(info), std::move(body));
}

void flush_call_records() { call_recorder().flush(); }

}  // namespace palimar::gateway

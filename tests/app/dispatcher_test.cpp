#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "common/file_io.h"
#include "dispatch_harness.h"
#include "gateway/hijack_state.h"
#include "platform/opener.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

using testing::CallOutcome;
using testing::DispatchHarness;

Json body(std::string_view text) { return *common::parse_json(text); }

// Probe handlers that answer what they were given, so a test sees the converted values.
void register_probes(HandlerRegistry& r) {
  r.add("list_history", [](const CommandContext&, std::optional<uint64_t> limit) -> OrderedJson {
    return limit ? OrderedJson(*limit) : OrderedJson("absent");
  });
  r.add("set_widget_height", [](const CommandContext&, double height) { return height; });
  r.add("get_project_brief", [](const CommandContext&, std::string id) { return id; });
  r.add("set_window_theme", [](const CommandContext& ctx, std::string theme) {
    return std::string(ctx.window.value_or("?")) + ":" + theme;
  });
  r.add("gateway_hijack_enable",
        [](const CommandContext&, std::optional<uint16_t> port) -> OrderedJson {
          return port ? OrderedJson(*port) : OrderedJson("absent");
        });
  r.add("retry_failed_todos", [](const CommandContext&, std::optional<uint32_t> n) -> OrderedJson {
    return n ? OrderedJson(*n) : OrderedJson("absent");
  });
  r.add("usage_report",
        [](const CommandContext&, int64_t days, std::string provider, std::string model) {
          return OrderedJson::array({days, provider, model});
        });
  r.add("save_task_persona", [](const CommandContext&, std::string todo, inject::TaskPersona p) {
    return OrderedJson::array({todo, p.content, p.skill_ids});
  });
  r.add("assistant_chat", [](const CommandContext&, std::vector<assistant::AssistantMessage> m) {
    return std::to_string(m.size()) + " messages";
  });
  r.add("inject_contract",
        [](const CommandContext&, std::string, std::vector<std::string>, bool) { return true; });
  r.add("remove_project",
        [](const CommandContext&, std::string) -> Status { return make_error("项目不存在"); });
}

struct EdgeCase {
  const char* what;
  std::string name;
  ArgBody body;
  std::string window;
  bool handled;
  bool ok;
  std::string text;  // compact JSON when ok, else the error text
};

TEST(Dispatcher, AnswersTheEdgeCasesOfMatchingArgumentsAndWindows) {
  const std::string report =
      R"({"removed":0,"freed":0,"notes":["清理只能在主窗口执行"],"items":[]})";
  const std::vector<EdgeCase> cases = {
      {"trailing blank", "get_snapshot ", Json::object(), "main", false, false,
       "Command get_snapshot  not found"},
      {"capitals", "GET_SNAPSHOT", Json::object(), "main", false, false,
       "Command GET_SNAPSHOT not found"},
      {"prefix", "get_snap", Json::object(), "main", false, false, "Command get_snap not found"},
      {"empty name", "", Json::object(), "main", false, false, "Command  not found"},
      {"missing required key", "get_project_brief", Json::object(), "main", true, false,
       "invalid args `projectId` for command `get_project_brief`: command get_project_brief "
       "missing required key "
       "projectId"},
      {"null for a required text", "get_project_brief", body(R"({"projectId":null})"), "main", true,
       false,
       "invalid args `projectId` for command `get_project_brief`: invalid type: null, expected a "
       "string"},
      {"body that is not an object", "get_project_brief", body("[1]"), "main", true, false,
       "invalid args `projectId` for command `get_project_brief`: command get_project_brief "
       "missing required key "
       "projectId"},
      {"raw bytes body", "get_project_brief", RawBytesBody{"abc"}, "main", true, false,
       "invalid args `projectId` for command `get_project_brief`: command get_project_brief "
       "expected a value for "
       "key projectId but the IPC call used a bytes payload"},
      {"extra key ignored", "get_project_brief", body(R"({"projectId":"p1","projectID":5,"x":[]})"),
       "main", true, true, R"("p1")"},
      {"optional count missing", "list_history", Json::object(), "main", true, true, R"("absent")"},
      {"optional count null", "list_history", body(R"({"limit":null})"), "main", true, true,
       R"("absent")"},
      {"count given", "list_history", body(R"({"limit":7})"), "main", true, true, "7"},
      {"negative count", "list_history", body(R"({"limit":-1})"), "main", true, false,
       "invalid args `limit` for command `list_history`: invalid value: integer `-1`, expected "
       "u64"},
      {"fractional count", "list_history", body(R"({"limit":2.5})"), "main", true, false,
       "invalid args `limit` for command `list_history`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"count as text", "list_history", body(R"({"limit":"5"})"), "main", true, false,
       "invalid args `limit` for command `list_history`: invalid type: string \"5\", expected u64"},
      {"whole number", "set_widget_height", body(R"({"height":120})"), "main", true, true, "120.0"},
      {"fractional number", "set_widget_height", body(R"({"height":120.5})"), "main", true, true,
       "120.5"},
      {"number as boolean", "set_widget_height", body(R"({"height":true})"), "main", true, false,
       "invalid args `height` for command `set_widget_height`: invalid type: boolean `true`, "
       "expected f64"},
      {"port out of range", "gateway_hijack_enable", body(R"({"port":65536})"), "main", true, false,
       "invalid args `port` for command `gateway_hijack_enable`: invalid value: integer `65536`, "
       "expected u16"},
      {"port zero", "gateway_hijack_enable", body(R"({"port":0})"), "main", true, true, "0"},
      {"small count out of range", "retry_failed_todos", body(R"({"maxAttempts":4294967296})"),
       "main", true, false,
       "invalid args `maxAttempts` for command `retry_failed_todos`: invalid value: integer "
       "`4294967296`, expected "
       "u32"},
      {"small count zero reaches the handler", "retry_failed_todos", body(R"({"maxAttempts":0})"),
       "main", true, true, "0"},
      {"negative integer", "usage_report", body(R"({"days":-3,"provider":"","model":""})"), "main",
       true, true, R"([-3,"",""])"},
      {"every key is read", "usage_report", body(R"({"days":7,"provider":""})"), "main", true,
       false,
       "invalid args `model` for command `usage_report`: command usage_report missing required key "
       "model"},
      {"first bad argument wins", "inject_contract", body(R"({"projectId":5,"agentIds":"x"})"),
       "main", true, false,
       "invalid args `projectId` for command `inject_contract`: invalid type: integer `5`, "
       "expected a string"},
      {"text list of numbers", "inject_contract",
       body(R"({"projectId":"p","agentIds":[1],"force":true})"), "main", true, false,
       "invalid args `agentIds` for command `inject_contract`: invalid type: integer `1`, expected "
       "a string"},
      {"record field missing", "save_task_persona",
       body(R"({"todoId":"t","persona":{"content":"x"}})"), "main", true, false,
       "invalid args `persona` for command `save_task_persona`: missing field `skillIds`"},
      {"record read", "save_task_persona",
       body(R"({"todoId":"t","persona":{"content":"x","skillIds":["a"],"other":1}})"), "main", true,
       true, R"(["t","x",["a"]])"},
      {"record that is no object", "save_skill", body(R"({"skill":[]})"), "main", true, false,
       "invalid args `skill` for command `save_skill`: invalid type: sequence, expected struct "
       "SkillView"},
      {"record list that is no list", "assistant_chat", body(R"({"messages":{}})"), "main", true,
       false,
       "invalid args `messages` for command `assistant_chat`: invalid type: map, expected a "
       "sequence"},
      {"record list element", "assistant_chat", body(R"({"messages":[{"role":"user"}]})"), "main",
       true, false,
       "invalid args `messages` for command `assistant_chat`: missing field `content`"},
      {"widget may chat", "assistant_chat",
       body(R"({"messages":[{"role":"user","content":"hi"}]})"), "widget", true, true,
       R"("1 messages")"},
      {"widget may not manage", "assistant_manage", body(R"({"messages":[]})"), "widget", true,
       false, "该操作只能在 Palimar 主窗口执行"},
      {"widget refused after arguments", "set_window_theme", body(R"({"theme":"dark"})"), "widget",
       true, false, "该操作只能在 Palimar 主窗口执行"},
      {"argument error before widget refusal", "set_window_theme", Json::object(), "widget", true,
       false,
       "invalid args `theme` for command `set_window_theme`: command set_window_theme missing "
       "required key theme"},
      {"main window passes its label", "set_window_theme", body(R"({"theme":"dark"})"), "main",
       true, true, R"("main:dark")"},
      {"cleanup from the widget", "cleanup_dev_artifacts", Json::object(), "widget", true, true,
       report},
      {"no handler yet", "cleanup_dev_artifacts", Json::object(), "main", true, false,
       "该功能尚未就绪：cleanup_dev_artifacts"},
      {"no handler yet, task mode", "github_sync", Json::object(), "main", true, false,
       "该功能尚未就绪：github_sync"},
      {"handler error unchanged", "remove_project", body(R"({"id":"x"})"), "main", true, false,
       "项目不存在"},
  };

  DispatchHarness h;
  register_probes(h.registry);
  ASSERT_TRUE(h.registry.errors().empty()) << h.registry.errors().front();
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome out = h.call(c.name, c.body, c.window);
    EXPECT_EQ(out.handled, c.handled);
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_EQ(out.answers, 1);
    EXPECT_EQ(out.answer->ok, c.ok);
    EXPECT_EQ(out.answer->text, c.text);
  }
}

TEST(Dispatcher, CommandsWithoutHandlersNeverClaimSuccess) {
  DispatchHarness h;
  for (const CommandRow& command_row : all_commands()) {
    Json args = Json::object();
    for (const ArgumentRow& a : command_row.args()) {
      switch (a.kind) {
        case ArgKind::Text:
          args[std::string(a.key)] = "x";
          break;
        case ArgKind::Boolean:
          args[std::string(a.key)] = true;
          break;
        case ArgKind::Count:
        case ArgKind::SmallCount:
        case ArgKind::Port:
        case ArgKind::Integer:
        case ArgKind::Number:
          args[std::string(a.key)] = 1;
          break;
        case ArgKind::TextList:
          args[std::string(a.key)] = Json::array({"a"});
          break;
        case ArgKind::SkillViewRecord:
          args[std::string(a.key)] = body(
              R"({"id":"","name":"n","description":"","triggers":"","agents":[],"content":"","path":"","updatedAt":""})");
          break;
        case ArgKind::TaskPersonaRecord:
          args[std::string(a.key)] = body(R"({"content":"","skillIds":[]})");
          break;
        case ArgKind::AssistantMessageList:
          args[std::string(a.key)] = body(R"([{"role":"user","content":"hi"}])");
          break;
        case ArgKind::ConfigRecord:
          args[std::string(a.key)] = Json(store::config_to_value(store::default_config()));
          break;
        case ArgKind::LedgerEntryRecord:
          args[std::string(a.key)] = body(R"({"id":"e1","kind":"note"})");
          break;
        case ArgKind::AttachmentList:
          args[std::string(a.key)] = body(R"([{"name":"a.png","path":"/a.png","size":1}])");
          break;
      }
    }
    SCOPED_TRACE(std::string(command_row.name));
    CallOutcome out = h.call(std::string(command_row.name), args, "main");
    ASSERT_TRUE(out.handled);
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_FALSE(out.answer->ok);
    EXPECT_EQ(out.answer->text, not_ready_text(command_row.name));
  }
}

TEST(Dispatcher, ReadsTheSettingsChangesWithTheStoresReader) {
  DispatchHarness h;
  h.registry.add("update_config",
                 [](const CommandContext&, store::ConfigPatch patch) { return patch.keys.dump(); });
  // Only the keys sent, each checked; unknown keys are dropped.
  CallOutcome out = h.call("update_config", body(R"({"config":{"companionLan":false,"x":1}})"));
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(out.answer->text, common::quote_json(R"({"companionLan":false})"));
  EXPECT_EQ(h.call("update_config", body(R"({"config":{}})")).answer->text,
            common::quote_json("{}"));
  const std::vector<std::pair<const char*, const char*>> bad_cases = {
      {R"({"config":5})", "invalid type: integer `5`, expected struct Config"},
      {R"({"config":{"gatewayPort":70000}})", "invalid value: integer `70000`, expected u16"},
  };
  for (const auto& [bad, cause] : bad_cases) {
    SCOPED_TRACE(bad);
    out = h.call("update_config", body(bad));
    ASSERT_TRUE(out.answer);
    EXPECT_FALSE(out.answer->ok);
    EXPECT_EQ(out.answer->text,
              std::string("invalid args `config` for command `update_config`: ") + cause);
  }
}

TEST(Dispatcher, LedgerRecordsAreReadWithTheStoresReaders) {
  DispatchHarness h;
  h.registry.add("restore_entry",
                 [](const CommandContext&, store::LedgerEntry e) { return e.id + "/" + e.kind; });
  h.registry.add("append_note", [](const CommandContext&, std::string, std::string, std::string,
                                   std::optional<std::vector<store::Attachment>> a) {
    return a ? static_cast<int64_t>(a->size()) : -1;
  });
  EXPECT_EQ(h.call("restore_entry", body(R"({"entry":{"id":"e1","type":"todo"}})")).answer->text,
            R"("e1/todo")");
  const Json note = body(R"({"projectId":"p","kind":"note","content":"c"})");
  Json with = note;
  with["attachments"] = body(R"([{"name":"a"},{"name":"b"}])");
  EXPECT_EQ(h.call("append_note", with).answer->text, "2");
  EXPECT_EQ(h.call("append_note", note).answer->text, "-1");

  const Json bad_entry = body(R"({"entry":{"id":5}})");
  EXPECT_EQ(h.call("restore_entry", bad_entry).answer->text,
            invalid_args_text("restore_entry", "entry",
                              store::ledger_entry_from_json(bad_entry["entry"]).error()));
  Json bad_note = note;
  bad_note["attachments"] = body(R"([{"size":2.5}])");
  EXPECT_EQ(h.call("append_note", bad_note).answer->text,
            invalid_args_text("append_note", "attachments",
                              store::parse_attachments(bad_note["attachments"]).error()));
}

TEST(Dispatcher, CallerCommandsAnswerBeforeDispatchReturns) {
  DispatchHarness h;
  register_probes(h.registry);
  testing::AnswerBox box;
  CommandCall call{"get_project_brief", body(R"({"projectId":"p"})"), "main", box.channel()};
  ASSERT_TRUE(h.dispatcher().dispatch(std::move(call)));
  EXPECT_EQ(box.count, 1);
}

TEST(Dispatcher, TaskCommandsReadTheirArgumentsInTheTask) {
  DispatchHarness h;
  // github_inspect_sync_repo runs as a task: dispatch returns handled and the task
  // answers the argument error.
  CallOutcome out = h.call("github_inspect_sync_repo", Json::object(), "main");
  EXPECT_TRUE(out.handled);
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(out.answer->text,
            "invalid args `repo` for command `github_inspect_sync_repo`: command "
            "github_inspect_sync_repo missing "
            "required key repo");
}

TEST(Dispatcher, AThrowingHandlerStillAnswersOnce) {
  DispatchHarness h;
  h.registry.add("get_project_brief",
                 [](const CommandContext&, std::string) -> Result<std::string> {
                   throw std::runtime_error("boom");
                 });
  CallOutcome out = h.call("get_project_brief", body(R"({"projectId":"p"})"));
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(out.answers, 1);
  EXPECT_FALSE(out.answer->ok);
  EXPECT_EQ(out.answer->text, "内部错误：boom");
}

TEST(AnswerChannel, DeliversOnlyTheFirstAnswer) {
  int delivered = 0;
  AnswerChannel channel([&](CommandAnswer) { ++delivered; });
  EXPECT_TRUE(channel.send(CommandAnswer::value("1")));
  EXPECT_FALSE(channel.send(CommandAnswer::value("2")));
  EXPECT_FALSE(channel.open());
  EXPECT_EQ(delivered, 1);
}

// Holds the first `needed` callers until all of them are inside at once; tells whether
// that happened (bounded wait, so a serial pool fails the test instead of hanging it).
class Rendezvous {
 public:
  explicit Rendezvous(int needed) : needed_(needed) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    if (arrived_ >= needed_) return;
    ++arrived_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= needed_; }))
      timed_out_ = true;
  }
  bool met() {
    std::lock_guard lock(mutex_);
    return arrived_ >= needed_ && !timed_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int needed_;
  int arrived_ = 0;
  bool timed_out_ = false;
};

TEST(Dispatcher, ManyTaskCallsInFlightAreEachAnsweredOnce) {
  DispatchHarness h({.workers = 3, .blocking_threads = 6});
  Rendezvous on_workers(3), on_pool(6);
  h.registry.add("github_inspect_sync_repo", [&](const CommandContext&, std::string repo) {
    on_workers.arrive();
    return repo;
  });
  h.registry.add("global_search",
                 [&](const CommandContext&, std::string query, std::optional<uint64_t>) {
                   on_pool.arrive();
                   return query;
                 });
  ASSERT_TRUE(h.registry.errors().empty());

  constexpr int kCalls = 300;
  std::vector<std::unique_ptr<testing::AnswerBox>> boxes;
  for (int i = 0; i < kCalls; ++i) {
    boxes.push_back(std::make_unique<testing::AnswerBox>());
    const std::string value = "q" + std::to_string(i);
    const bool pool = i % 2 == 0;
    Json args = pool ? Json{{"query", value}} : Json{{"repo", value}};
    CommandCall call{pool ? "global_search" : "github_inspect_sync_repo", args, "widget",
                     boxes.back()->channel()};
    ASSERT_TRUE(h.dispatcher().dispatch(std::move(call)));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto answer = boxes[i]->wait();
    ASSERT_TRUE(answer) << i;
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->text, "\"q" + std::to_string(i) + "\"");
  }
  h.runtime.join();
  for (auto& b : boxes) EXPECT_EQ(b->count, 1);
  EXPECT_TRUE(on_workers.met()) << "task commands did not run side by side";
  EXPECT_TRUE(on_pool.met()) << "pool commands did not run side by side";
}

TEST(Dispatcher, TwoSnapshotCallsInFlightAtOnceAreBothAnswered) {
  DispatchHarness h;
  Rendezvous both(2);
  std::atomic<int> runs{0};
  h.registry.add("get_snapshot", [&](const CommandContext&) {
    both.arrive();
    return ++runs;
  });
  testing::AnswerBox first, second;
  ASSERT_TRUE(h.dispatcher().dispatch(
      CommandCall{"get_snapshot", Json::object(), "main", first.channel()}));
  ASSERT_TRUE(h.dispatcher().dispatch(
      CommandCall{"get_snapshot", Json::object(), "widget", second.channel()}));
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  h.runtime.join();
  EXPECT_TRUE(both.met());
  EXPECT_EQ(first.count + second.count, 2);
  EXPECT_NE(first.answer->text, second.answer->text);
}

// Keeps a handler waiting until the test lets it go (bounded, so a handler stuck on the
// calling thread fails the test instead of hanging it).
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct RunRecord {
  std::mutex mutex;
  std::thread::id thread;
  bool ran = false;
};

TEST(Dispatcher, BlockingCommandsLeaveTheCallingThreadFree) {
  // Ledger rewrites, diagnostics, instruction-file writes, library syncs, git and child
  // programs: dispatch hands them off and returns while they are still working.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"delete_entry", R"({"entryId":"e1"})"},
      {"export_diagnostics", "{}"},
      {"inject_contract", R"({"projectId":"p","agentIds":["codex"],"force":false})"},
      {"sync_persona_projects", "{}"},
      {"assign_skill_agent", R"({"id":"s","agentId":"codex","attached":true})"},
      {"get_commits", R"({"projectId":"p","limit":5})"},
      {"add_project", R"({"path":"/tmp"})"},
      {"trash_project", R"({"id":"p","deleteFiles":false})"},
      {"usage_report", R"({"days":7,"provider":"","model":""})"},
      {"export_project_conversations", R"({"projectId":"p"})"},
      {"get_session_messages", R"({"agentId":"codex","sessionId":"s","source":"x"})"},
      {"gateway_restart", "{}"},
      {"gateway_hijack_enable", "{}"},
      {"uninstall_guard", R"({"projectId":"p"})"},
      {"run_todo", R"({"todoId":"t"})"},
      {"github_config", "{}"},
      {"assistant_set_key", "{}"},
  };
  DispatchHarness h({.workers = 2, .blocking_threads = 4});
  std::map<std::string, std::unique_ptr<RunRecord>> records;
  Gate gate;
  for (const auto& [name, _] : calls) {
    RunRecord* record = records.emplace(name, std::make_unique<RunRecord>()).first->second.get();
    h.registry.add_raw(name, [record, &gate](const CommandContext&, ArgList&) -> Answer {
      {
        std::lock_guard lock(record->mutex);
        record->thread = std::this_thread::get_id();
        record->ran = true;
      }
      gate.pass();
      return OrderedJson("done");
    });
  }
  ASSERT_TRUE(h.registry.errors().empty()) << h.registry.errors().front();
  std::vector<std::unique_ptr<testing::AnswerBox>> boxes;
  for (const auto& [name, args] : calls) {
    boxes.push_back(std::make_unique<testing::AnswerBox>());
    ASSERT_TRUE(
        h.dispatcher().dispatch(CommandCall{name, body(args), "main", boxes.back()->channel()}));
  }
  // Every call is handed off; none of them has been answered while the gate was shut.
  for (const auto& box : boxes) EXPECT_EQ(box->count, 0);
  gate.open();
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    auto answer = boxes[i]->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "\"done\"");
    RunRecord& r = *records[calls[i].first];
    std::lock_guard lock(r.mutex);
    EXPECT_TRUE(r.ran);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
}

// An opener that records where it was called and holds the call until released.
class HeldOpener final : public platform::Opener {
 public:
  explicit HeldOpener(Gate& gate) : gate_(gate) {}
  Status open_default(const std::filesystem::path&) override { return record(); }
  Status open_uri(const std::string&) override { return record(); }
  Status show_item(const std::filesystem::path&) override { return record(); }
  std::optional<std::thread::id> thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  Status record() {
    {
      std::lock_guard lock(mutex_);
      thread_ = std::this_thread::get_id();
    }
    gate_.pass();
    return {};
  }
  Gate& gate_;
  std::mutex mutex_;
  std::optional<std::thread::id> thread_;
};

TEST(Dispatcher, OpeningAFileStartsTheDesktopsProgramOffTheCallingThread) {
  testing::TempHome home;
  Gate gate;
  auto opener = std::make_shared<HeldOpener>(gate);
  platform::set_opener(opener);
  const auto file = home.data_dir() / "notes.txt";
  ASSERT_TRUE(common::write_file_atomic(file, "x"));
  {
    RecordingAppHandle handle;
    Application application(handle);
    testing::AnswerBox box;
    Json args{{"path", file.string()}};
    ASSERT_TRUE(
        application.dispatcher().dispatch(CommandCall{"open_file", args, "main", box.channel()}));
    // The real handler is still inside the opener: the call has not been answered.
    EXPECT_EQ(box.count, 0);
    gate.open();
    auto answer = box.wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->text;
  }
  ASSERT_TRUE(opener->thread());
  EXPECT_NE(*opener->thread(), std::this_thread::get_id());
  platform::set_opener(nullptr);
}

TEST(Dispatcher, ALaneRunsItsCallsOneAtATimeInOrderWhileOtherLanesGoOn) {
  DispatchHarness h({.workers = 2, .blocking_threads = 8});
  std::mutex mutex;
  std::vector<std::string> order;
  std::map<std::string, int> inside, most_inside;
  Gate gate;
  auto probe = [&](std::string tag, std::string lane, bool hold) {
    return [&, tag, lane, hold](const CommandContext&, ArgList&) -> Answer {
      {
        std::lock_guard lock(mutex);
        most_inside[lane] = std::max(most_inside[lane], ++inside[lane]);
      }
      if (hold) gate.pass();
      std::lock_guard lock(mutex);
      order.push_back(tag);
      --inside[lane];
      return OrderedJson(tag);
    };
  };
  // Two writers of the ledger, the first slow: the second waits for it. The todos' and
  // another proposal's lanes do not.
  h.registry.add_raw("delete_entry", probe("delete", "ledger", true));
  h.registry.add_raw("update_note", probe("update", "ledger", false));
  h.registry.add_raw("edit_todo_content", probe("edit", "todos", false));
  std::atomic<int> decisions{0};
  h.registry.add_raw("decide_proposal", [&](const CommandContext&, ArgList& args) -> Answer {
    const std::string id = std::get<std::string>(args[0]);
    if (id == "prop-a" && decisions++ == 0) gate.pass();
    std::lock_guard lock(mutex);
    order.push_back(id);
    return OrderedJson(id);
  });
  auto send = [&](const char* name, const char* args, testing::AnswerBox& box) {
    ASSERT_TRUE(h.dispatcher().dispatch(CommandCall{name, body(args), "main", box.channel()}));
  };
  testing::AnswerBox a, b, c, held, other, again;
  send("delete_entry", R"({"entryId":"e"})", a);
  send("update_note", R"({"entryId":"e","content":"x"})", b);
  send("edit_todo_content", R"({"id":"t","content":"y"})", c);
  send("decide_proposal", R"({"proposalId":"prop-a","action":"approve"})", held);
  send("decide_proposal", R"({"proposalId":"prop-b","action":"approve"})", other);
  send("decide_proposal", R"({"proposalId":"prop-a","action":"reject"})", again);
  // Answered while the ledger and proposal prop-a are still held.
  ASSERT_TRUE(c.wait());
  ASSERT_TRUE(other.wait());
  {
    std::lock_guard lock(mutex);
    // The two free lanes run side by side, so either may finish first.
    auto done = order;
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"edit", "prop-b"}));
    std::scoped_lock boxes(b.mutex, again.mutex);
    EXPECT_EQ(b.count + again.count, 0);
  }
  gate.open();
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  ASSERT_TRUE(held.wait());
  ASSERT_TRUE(again.wait());
  h.runtime.join();
  auto before = [&](const std::string& x, const std::string& y) {
    return std::find(order.begin(), order.end(), x) < std::find(order.begin(), order.end(), y);
  };
  EXPECT_TRUE(before("delete", "update"));
  EXPECT_EQ(std::count(order.begin(), order.end(), "prop-a"), 2);
  EXPECT_EQ(most_inside["ledger"], 1);
}

TEST(Dispatcher, KeyedLanesAreNamedByTheirKeyArgument) {
  const struct {
    const char* command;
    const char* args;
    const char* lane;
  } cases[] = {
      {"append_note", R"({"projectId":"p-1","kind":"note","content":"c"})", "ledger"},
      {"save_project_brief", R"({"projectId":"p-1","content":"c"})", "project:p-1"},
      {"inject_contract", R"({"projectId":"p-2","agentIds":[],"force":true})", "project:p-2"},
      {"run_todo", R"({"todoId":"t-9"})", "todo:t-9"},
      {"decide_proposal", R"({"proposalId":5})", "proposal:"},
      {"update_config", R"({"config":{}})", "config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(lane_of(*find_command(c.command), body(c.args)), c.lane);
  }
}

// A handler that throws is an internal failure like any other: the caller gets its
// answer and crash.log a record that names the command and the pool thread it ran on.
TEST(Dispatcher, AThrowingHandlerWritesACrashRecord) {
  testing::TempHome home;
  DispatchHarness h;
  h.registry.add("get_snapshot", [](const CommandContext&) -> Result<OrderedJson> {
    throw std::runtime_error("snapshot exploded");
  });
  CallOutcome out = h.call("get_snapshot", Json::object());
  ASSERT_TRUE(out.answer);
  EXPECT_EQ(out.answer->text, "内部错误：snapshot exploded");
  auto log = common::read_file(home.path() / ".ostrand/logs/crash.log");
  ASSERT_TRUE(log) << log.error();
  EXPECT_NE(log->find("panic get_snapshot: snapshot exploded @ "), std::string::npos) << *log;
  EXPECT_NE(log->find("\nthread: blocking-"), std::string::npos) << *log;
}

TEST(HandlerRegistry, RefusesHandlersThatDoNotFitTheirRow) {
  HandlerRegistry r;
  r.add("list_history", [](const CommandContext&, uint64_t) { return 1; });      // optional lost
  r.add("get_project_brief", [](const CommandContext&) { return 1; });           // too few
  r.add("set_widget_height", [](const CommandContext&, int64_t) { return 1; });  // wrong kind
  r.add("no_such_command_x", [](const CommandContext&) { return 1; });           // unknown
  r.add("logs_dir_path", [](const CommandContext&) { return 1; });
  r.add("logs_dir_path", [](const CommandContext&) { return 2; });  // second
  ASSERT_EQ(r.errors().size(), 5u);
  EXPECT_EQ(r.errors()[0],
            "handler for list_history: argument limit is count, optional, the handler takes count");
  EXPECT_EQ(r.errors()[2],
            "handler for set_widget_height: argument height is number, the handler takes integer");
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.find("list_history"), nullptr);
}

TEST(BuiltinHandlers, TheWidgetIsRefusedEveryMainWindowCommandBeforeItsHandlerRuns) {
  testing::TempHome home;
  RecordingAppHandle handle;
  Application application(handle);
  ASSERT_TRUE(application.errors().empty()) << application.errors().front();
  size_t refused = 0;
  for (const CommandRow& row : all_commands()) {
    if (!row.main_window_only || !application.handles(row.name)) continue;
    SCOPED_TRACE(std::string(row.name));
    Json args = Json::object();
    for (const ArgumentRow& a : row.args())
      if (!a.optional && a.kind == ArgKind::Text) args[std::string(a.key)] = "dark";
    for (const ArgumentRow& a : row.args())
      if (!a.optional && a.kind == ArgKind::AssistantMessageList)
        args[std::string(a.key)] = Json::array();
    CallOutcome out =
        testing::call_and_wait(application.dispatcher(), std::string(row.name), args, "widget");
    ASSERT_TRUE(out.answer);
    if (row.name == "cleanup_dev_artifacts") {
      // It answers its report with a note instead of an error, and cleans nothing.
      EXPECT_TRUE(out.answer->ok);
      EXPECT_NE(out.answer->text.find("清理只能在主窗口执行"), std::string::npos);
      continue;
    }
    EXPECT_FALSE(out.answer->ok);
    EXPECT_EQ(out.answer->text, kMainWindowOnlyText);
    ++refused;
  }
  // The takeover commands and the title bar are among them: nothing was started,
  // written or done to a window.
  EXPECT_GE(refused, 3u);
  EXPECT_TRUE(application.handles("gateway_hijack_enable"));
  const CallOutcome status =
      testing::call_and_wait(application.dispatcher(), "gateway_status", Json::object());
  ASSERT_TRUE(status.answer);
  EXPECT_FALSE((*common::parse_json(status.answer->text))["running"].get<bool>())
      << status.answer->text;
  EXPECT_FALSE(std::filesystem::exists(gateway::hijack_state_path()));
  EXPECT_TRUE(handle.recording_window("main")->operations().empty());
}

TEST(BuiltinHandlers, EveryRowOfTheTableHasAHandlerInTheApplication) {
  testing::TempHome home;
  RecordingAppHandle handle;
  Application application(handle);
  ASSERT_TRUE(application.errors().empty()) << application.errors().front();
  for (const CommandRow& row : all_commands())
    EXPECT_TRUE(application.handles(row.name)) << row.name;
}

// The bundle's todo line counts the todos the ledger and todos.json make, by status.
TEST(BuiltinHandlers, TheDiagnosticsBundleCountsTodosByStatus) {
  testing::TempHome home;
  std::string ledger;
  for (int i = 1; i <= 6; ++i) {
    ledger += R"({"id":"t)" + std::to_string(i) +
              R"(","type":"todo","timestamp":"2025-01-01T10:00:00+08:00","project":"app",)"
              R"("agent":"Palimar","summary":"do"})"
              "\n";
  }
  for (const auto& [id, status] : std::vector<std::pair<std::string, std::string>>{
           {"t2", "doing"}, {"t3", "done"}, {"t4", "failed"}, {"t5", "done"}}) {
    ledger += R"({"type":"todo_update","todoId":")" + id + R"(","status":")" + status +
              R"(","timestamp":"2025-01-01T11:00:00+08:00","agent":"codex"})"
              "\n";
  }
  ASSERT_TRUE(common::write_file_atomic(home.data_dir() / "ledger.jsonl", ledger));
  RecordingAppHandle handle;
  Application application(handle);
  CallOutcome out =
      testing::call_and_wait(application.dispatcher(), "export_diagnostics", Json::object());
  ASSERT_TRUE(out.answer);
  ASSERT_TRUE(out.answer->ok) << out.answer->text;
  auto text = common::read_file(common::parse_json(out.answer->text)->get<std::string>());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("- 账本记录：10\n- 待办：未开始 2 / 进行中 1 / 已完成 2 / 失败 1\n"),
            std::string::npos)
      << *text;
}

TEST(BuiltinHandlers, RegisterCleanlyAndAnswerTheLogsFolder) {
  testing::TempHome home;
  RecordingAppHandle handle;
  Application application(handle);
  ASSERT_TRUE(application.errors().empty()) << application.errors().front();
  CallOutcome out = testing::call_and_wait(application.dispatcher(), "logs_dir_path",
                                           body(R"({"ignored":1})"), "widget");
  ASSERT_TRUE(out.answer);
  EXPECT_TRUE(out.answer->ok);
  const auto logs = home.path() / ".ostrand" / "logs";
  EXPECT_EQ(out.answer->text, common::quote_json(logs.string()));
  EXPECT_FALSE(std::filesystem::exists(logs));
}

}  // namespace
}  // namespace palimar::app

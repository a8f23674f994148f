#include "work/dispatch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "inject/persona_pools.h"
#include "inject/skill_library.h"
#include "inject/task_personas.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "store/permissions.h"
#include "support/scoped_env.h"
#include "work/launch.h"
#include "work/todo_runs.h"
#include "work/todos.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::TestDispatch;
using testing::WorkTest;
namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::write_text;
using namespace std::chrono_literals;

struct Events {
  std::mutex m;
  std::vector<std::pair<std::string, OrderedJson>> list;
  std::vector<std::string> notes;
  // What the watchers are given; it records into these events.
  class Recorder final : public RunReports {
   public:
    explicit Recorder(Events& events) : events_(events) {}
    void emit(std::string_view name, const OrderedJson& payload) const override {
      std::lock_guard lock(events_.m);
      events_.list.emplace_back(std::string(name), payload);
    }
    void notify(const std::string& title, const std::string& body) const override {
      std::lock_guard lock(events_.m);
      events_.notes.push_back(title + "|" + body);
    }

   private:
    Events& events_;
  };
  SharedRunReports emit() { return std::make_shared<Recorder>(*this); }
  size_t count(const std::string& name) {
    std::lock_guard lock(m);
    return count_locked(name);
  }
  size_t count_locked(const std::string& name) {
    return std::count_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
  }
  bool wait_for(const std::string& name, size_t n = 1) {
    for (int i = 0; i < 500; ++i) {
      if (count(name) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

class DispatchTest : public WorkTest {
 protected:
  void TearDown() override {
    // Watchers outlive the test otherwise, and would look into the next test's home.
    runs_.stop_watchers();
  }
  void SetUp() override {
    WorkTest::SetUp();
    bin_ = home_.path() / "bin";
    fs::create_directories(bin_);
  }
  TestDispatch& hooks(std::vector<agents::DetectedAgent> detected) {
    TestDispatch& h = hosts_.emplace_back();
    h.sources.installed = std::move(detected);
    h.on_copy = [this](const std::string& text) { clipboard_ = text; };
    h.on_open_app = [this](const agents::DetectedAgent& a, const std::string& dir) {
      opened_.push_back(a.id + "@" + dir);
      return a.id == "opens";
    };
    // The terminal: bash runs the script on a thread of its own, as a terminal would.
    h.on_launch_terminal = [this](const std::string& script, const std::string& title,
                                  const std::string& dir) -> Status {
      titles_.push_back(title);
      const std::string path = bin_.string() + ":/usr/bin:/bin";
      std::thread([script, dir, path] {
        platform::ProcessOptions o;
        o.argv = {"bash", "--noprofile", "--norc", script};
        o.cwd = dir;
        o.env = {{"PATH", path}};
        o.timeout = 30s;
        (void)platform::run_process(o);
      }).detach();
      return {};
    };
    return h;
  }
  agents::DetectedAgent cli(const std::string& id, const std::string& command) {
    agents::DetectedAgent a;
    a.id = id;
    a.name = "Fake " + id;
    a.category = "cli";
    a.installed = true;
    a.command = command;
    return a;
  }
  void fake_agent(const std::string& name, const std::string& body) {
    write_text(bin_ / name, "#!/bin/sh\n" + body);
    fs::permissions(bin_ / name, fs::perms(0755));
  }
  WatchTimings fast() {
    WatchTimings t;
    t.dispatched_period = 20ms;
    t.terminal_period = 20ms;
    t.grace_period = 20ms;
    t.grace_waits = 3;
    return t;
  }
  fs::path bin_;
  std::deque<TestDispatch> hosts_;
  TodoRuns runs_;
  std::string clipboard_;
  std::vector<std::string> titles_;
  std::vector<std::string> opened_;
};

TEST_F(DispatchTest, AnIdeOpensOnTheProjectWithTheTaskOnTheClipboard) {
  todo("a", "2025-01-01T00:00:00Z");
  agents::DetectedAgent ide;
  ide.id = "opens";
  ide.name = "Some IDE";
  ide.category = "ide";
  ide.installed = true;
  auto h = hooks({ide});
  h.sources.any_launchable = true;
  auto out = dispatch_todo("a", std::string("opens"), std::nullopt, false, h);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->mode, DispatchMode::kGui);
  EXPECT_EQ(opened_, std::vector<std::string>{"opens@" + app_dir_.string()});
  EXPECT_EQ(load_todo_states().at("a").dispatch_stage, "找不到输入框，已回退");
  EXPECT_EQ(load_todo_states().at("a").status, "doing");
  EXPECT_NE(clipboard_.find("todo:a"), std::string::npos);

  ide.id = "closed";
  auto h2 = hooks({ide});
  h2.sources.any_launchable = true;
  out = dispatch_todo("a", std::string("closed"), std::nullopt, false, h2);
  EXPECT_EQ(load_todo_states().at("a").dispatch_stage, "未找到窗口");
  EXPECT_EQ(out->message.rfind("未找到 Some IDE 的启动入口。", 0), 0u);
}

// The executor's persona pool, the todo's persona and skills, and (on the clipboard) the
// executor's skills: a terminal agent is pointed at skill files, a pasted task carries
// their text. The terminal's script hands the gateway's addresses to the agent.
TEST_F(DispatchTest, TheTaskTextCarriesThePoolsSkillsAndTheGatewayAddresses) {
  palimar::testing::ScopedEnv env;
  for (const char* name : {"OPENAI_BASE_URL", "OPENAI_API_BASE", "ANTHROPIC_BASE_URL"})
    env.unset(name);
  todo("t1", "2025-01-01T00:00:00Z");
  for (const char* agent : {"codex", "opens"}) {
    auto pool = inject::create_pool(std::string("Pool ") + agent);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(inject::save_pool_persona_file(pool->id, "voice.md",
                                               std::string("Voice of ") + agent, std::nullopt));
    ASSERT_TRUE(inject::assign_agent_pool(inject::default_inject_host(), agent, pool->id));
  }
  inject::SkillView task_skill;
  task_skill.name = "Migrate";
  task_skill.content = "Step one.";
  auto saved_task_skill = inject::save_skill_folder(task_skill);
  ASSERT_TRUE(saved_task_skill);
  inject::SkillView assigned;
  assigned.name = "Lint";
  assigned.description = "lints";
  assigned.agents = {"codex", "opens"};
  auto saved_assigned = inject::save_skill_folder(assigned);
  ASSERT_TRUE(saved_assigned);
  inject::TaskPersona persona;
  persona.content = "Be brief.";
  persona.skill_ids = {saved_task_skill->id, "no-such-skill"};
  ASSERT_TRUE(inject::store_task_persona("t1", persona));

  const fs::path record = home_.path() / "agent-env.txt";
  fake_agent("fake-codex",
             "printf '%s\\n' \"$OPENAI_BASE_URL\" \"$OPENAI_API_BASE\" "
             "\"$ANTHROPIC_BASE_URL\" \"$PALIMAR_REPORT_TOKEN\" > '" +
                 record.string() + "'\n");
  auto h = hooks({cli("codex", "fake-codex")});
  h.on_gateway_urls = [](const std::string& project) -> std::optional<GatewayEnv> {
    if (project != "app") return std::nullopt;
    return GatewayEnv{"http://127.0.0.1:9/p/app/v1", "http://127.0.0.1:9/p/app", "tok'en"};
  };
  auto out = dispatch_todo("t1", std::nullopt, std::string("split it"), false, h);
  ASSERT_TRUE(out) << out.error();
  // The assistant tells a terminal run, which it follows as running, by this name.
  EXPECT_EQ(out->mode, DispatchMode::kTerminal);
  const std::string task = read_text(scripts_dir() / "todo-t1.md");
  const size_t breakdown = task.find("\nAI 助理拆解（供参考，不必逐字复述）：\nsplit it\n");
  const size_t pool = task.find("本次任务人设（来自 Palimar；");
  const size_t voice = task.find("Voice of codex");
  const size_t own =
      task.find("\n任务人设（仅本次任务，优先于项目通用偏好，但不得违反共享身份）：\nBe brief.\n");
  const size_t skills =
      task.find("\n本任务技能（按需读取对应文件，不要全文抄进回答）：\n- Migrate：" +
                saved_task_skill->path + "\n\n完成标准：");
  ASSERT_NE(breakdown, std::string::npos) << task;
  ASSERT_NE(skills, std::string::npos) << task;
  EXPECT_LT(breakdown, pool);
  EXPECT_LT(pool, voice);
  EXPECT_LT(voice, own);
  EXPECT_LT(own, skills);
  EXPECT_EQ(task.find("已分配技能"), std::string::npos);  // the clipboard's, not the file's
  EXPECT_EQ(task.find("Step one."), std::string::npos);

  // The script the terminal would run, run by bash: the agent sees the addresses.
  runs_.stop_watchers();
  platform::ProcessOptions o;
  o.argv = {"bash", "--noprofile", "--norc", (scripts_dir() / "todo-t1.sh").string()};
  o.env = {{"PATH", bin_.string() + ":/usr/bin:/bin"}};
  o.timeout = 20s;
  ASSERT_TRUE(platform::run_process(o));
  EXPECT_EQ(read_text(record),
            "http://127.0.0.1:9/p/app/v1\nhttp://127.0.0.1:9/p/app/v1\n"
            "http://127.0.0.1:9/p/app\ntok'en\n");
  release_project_lock("p-app", "t1");

  // A pasted task: every section, the skills' text inlined.
  agents::DetectedAgent ide;
  ide.id = "opens";
  ide.name = "Some IDE";
  ide.category = "ide";
  ide.installed = true;
  auto hi = hooks({ide});
  hi.sources.any_launchable = true;
  ASSERT_TRUE(dispatch_todo("t1", std::string("opens"), std::nullopt, false, hi));
  const size_t c_pool = clipboard_.find("Voice of opens");
  const size_t c_assigned = clipboard_.find("\n已分配技能（");
  const size_t c_lint = clipboard_.find("- Lint：lints（" + saved_assigned->path + "）\n");
  const size_t c_own = clipboard_.find("Be brief.");
  const size_t c_skill = clipboard_.find(
      "\n本任务技能（精简版；完整内容在 Palimar 技能库）：\n\n【Migrate】\nStep one.\n");
  ASSERT_NE(c_skill, std::string::npos) << clipboard_;
  EXPECT_LT(c_pool, c_assigned);
  EXPECT_LT(c_assigned, c_lint);
  EXPECT_LT(c_lint, c_own);
  EXPECT_LT(c_own, c_skill);
}

TEST_F(DispatchTest, TheIdeHandOverDecidesStageModeAndMessage) {
  agents::DetectedAgent ide;
  ide.id = "opens";
  ide.name = "Some IDE";
  ide.category = "ide";
  ide.installed = true;
  using platform::IdeInputOutcome;
  struct Case {
    IdeInputOutcome outcome;
    const char* stage;
    DispatchMode mode;
    const char* message_start;
  };
  const Case cases[] = {
      {IdeInputOutcome::kConfirmed, "已确认接收", DispatchMode::kIde,
       "已把任务发到 Some IDE 的对话框并确认"},
      {IdeInputOutcome::kSent, "已发送，未确认", DispatchMode::kGui,
       "已把任务写入 Some IDE 的对话框并回车"},
      {IdeInputOutcome::kFilled, "已写入，未发送", DispatchMode::kGui,
       "已把任务写入 Some IDE 的对话框，但没能发送"},
      {IdeInputOutcome::kNoWindow, "未找到窗口", DispatchMode::kGui,
       "已在 Some IDE 打开项目并把任务复制到剪贴板；"},
      {IdeInputOutcome::kNoEdit, "找不到输入框，已回退", DispatchMode::kGui,
       "已在 Some IDE 打开项目并把任务复制到剪贴板："},
      {IdeInputOutcome::kFailed, "派单失败，已回退", DispatchMode::kGui,
       "已在 Some IDE 打开项目，任务在剪贴板（自动派单失败：FOCUS_LOST）"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    todo(id, "2025-01-01T00:00:00Z");
    auto h = hooks({ide});
    h.sources.any_launchable = true;
    std::vector<std::string> handed;
    h.on_hand_over = [&](const std::string& id, const std::string& text, const std::string& hint) {
      handed.push_back(id + "|" + hint + "|" + text);
      platform::IdeInputResult r;
      r.outcome = c.outcome;
      r.failure = "FOCUS_LOST";
      return r;
    };
    auto out = dispatch_todo(id, std::string("opens"), std::nullopt, false, h);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(load_todo_states().at(id).dispatch_stage, c.stage);
    EXPECT_EQ(out->mode, c.mode) << c.stage;
    EXPECT_EQ(out->message.rfind(c.message_start, 0), 0u) << out->message;
    ASSERT_EQ(handed.size(), 1u);
    // The agent's id, the project's name as the title hint, and the short task text.
    EXPECT_EQ(handed[0].rfind("opens|app|Palimar 待办 todo:" + id + "\n项目：app\n目录：", 0), 0u)
        << handed[0];
    EXPECT_NE(handed[0].find(".palimar/todo-" + id + ".json"), std::string::npos);
  }
}

TEST_F(DispatchTest, ChecksComeFirstAndNoAgentMeansFailedWithTheTaskOnTheClipboard) {
  todo("a", "2025-01-01T00:00:00Z");
  todo("b", "2025-01-01T00:00:00Z", "app", R"(,"dependsOn":["a"])");
  todo("c", "2025-01-01T00:00:00Z", "nobody");
  todo("w", "2025-01-01T00:00:00Z", "web");
  Events ev;
  EXPECT_EQ(dispatch_todo("zz", std::nullopt, std::nullopt, false, hooks({})).error(),
            "待办不存在");
  EXPECT_EQ(dispatch_todo("b", std::nullopt, std::nullopt, false, hooks({})).error(),
            "待办被依赖阻塞：先完成 a（或调整依赖）");
  EXPECT_EQ(dispatch_todo("c", std::nullopt, std::nullopt, false, hooks({})).error(),
            "待办对应的项目未登记");
  EXPECT_EQ(dispatch_todo("w", std::nullopt, std::nullopt, false, hooks({})).error(),
            "项目目录不存在");

  auto out = dispatch_todo("a", std::nullopt, std::string("先拆成两步"), false, hooks({}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->mode, DispatchMode::kFolder);
  EXPECT_NE(clipboard_.find("Palimar 待办 todo:a"), std::string::npos);
  const TodoState s = load_todo_states().at("a");
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.last_error, "项目没有可启动的 Agent");
  EXPECT_EQ(s.attempts, 1u);
  EXPECT_EQ(s.dispatch_stage, "未派单：没有可启动的 Agent");
  const std::string task = read_text(scripts_dir() / "todo-a.md");
  EXPECT_EQ(task.rfind("执行 Palimar 待办 a：do a\n项目：app\n工作目录：", 0), 0u);
  EXPECT_NE(task.find("AI 助理拆解（供参考，不必逐字复述）：\n先拆成两步"), std::string::npos);
  EXPECT_NE(task.find("项目契约（AGENTS.md / CLAUDE.md）"), std::string::npos);

  ASSERT_TRUE(store::set_permission("execute", false));
  EXPECT_EQ(runs_.run_todo("a", std::nullopt, false, ev.emit(), hooks({})).error(),
            "权限未授予：执行 Agent 与终端命令。请在设置中开启「执行 Agent 与终端命令」后重试。");
}

TEST_F(DispatchTest, ATerminalRunEndsWithTheResultFileAndOneTodoDone) {
  todo("t1", "2025-01-01T00:00:00Z");
  fake_agent("fake-codex",
             "mkdir -p .palimar\nprintf '%s' '{\"status\":\"done\",\"summary\":\"ok\"}' > "
             ".palimar/todo-$PALIMAR_TODO_ID.json\n");
  Events ev;
  auto message = runs_.run_todo("t1", std::nullopt, false, ev.emit(),
                                hooks({cli("codex", "fake-codex")}), fast());
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->rfind("已在系统终端启动 Fake codex。", 0), 0u);
  EXPECT_EQ(titles_, std::vector<std::string>{"Palimar · Fake codex"});
  ASSERT_TRUE(ev.wait_for("todo-done"));
  std::this_thread::sleep_for(200ms);  // the second watcher stays silent
  EXPECT_EQ(ev.count("todo-done"), 1u);
  EXPECT_EQ(ev.count("todo-failed"), 0u);
  EXPECT_EQ(ev.notes, std::vector<std::string>{"待办已完成|app：do t1"});
  EXPECT_EQ(derive_todos()[0].status, "done");
  // Done is the outcome now: the stage it was started with is gone.
  EXPECT_EQ(load_todo_states().at("t1").dispatch_stage, "");
  EXPECT_EQ(derive_todos()[0].dispatch_stage, "");
  EXPECT_FALSE(fs::exists(project_lock_path("p-app")));
}

TEST_F(DispatchTest, AnAgentThatExitsWithoutReportingFailsOnce) {
  todo("t2", "2025-01-01T00:00:00Z");
  fake_agent("fake-codex", "exit 3\n");
  Events ev;
  ASSERT_TRUE(runs_.run_todo("t2", std::nullopt, false, ev.emit(),
                             hooks({cli("codex", "fake-codex")}), fast()));
  ASSERT_TRUE(ev.wait_for("todo-failed"));
  EXPECT_EQ(load_todo_states().at("t2").last_error, "Agent 退出码 3，且未回写完成");
  {
    std::lock_guard lock(ev.m);
    EXPECT_EQ(ev.notes, std::vector<std::string>{"待办执行失败|app：Agent 退出码 3"});
  }
  // A second run replaces the first run's watchers: the old ones never report again.
  ASSERT_TRUE(runs_.run_todo("t2", std::nullopt, false, ev.emit(),
                             hooks({cli("codex", "fake-codex")}), fast()));
  ASSERT_TRUE(ev.wait_for("todo-failed", 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ev.count("todo-failed"), 2u);
  EXPECT_EQ(load_todo_states().at("t2").attempts, 2u);
}

// An agent that fails says why on its error output: that is the todo's reason, and the
// stage it was started with goes. A later run that fails silently does not inherit it.
TEST_F(DispatchTest, AFailedRunKeepsTheEndOfTheAgentsErrorOutputAsItsReason) {
  todo("t2", "2025-01-01T00:00:00Z");
  fake_agent("fake-codex", "printf '\\033[31mAPI error 529\\033[0m\\n' >&2\nexit 2\n");
  Events ev;
  ASSERT_TRUE(runs_.run_todo("t2", std::nullopt, false, ev.emit(),
                             hooks({cli("codex", "fake-codex")}), fast()));
  ASSERT_TRUE(ev.wait_for("todo-failed"));
  TodoState s = load_todo_states().at("t2");
  EXPECT_EQ(s.status, "failed");
  EXPECT_EQ(s.last_error, "Agent 退出码 2，且未回写完成：API error 529");
  EXPECT_EQ(s.dispatch_stage, "");
  const Todo shown = derive_todos()[0];
  EXPECT_EQ(shown.last_error, s.last_error);
  EXPECT_EQ(shown.dispatch_stage, "");

  fake_agent("fake-codex", "exit 3\n");
  ASSERT_TRUE(runs_.run_todo("t2", std::nullopt, false, ev.emit(),
                             hooks({cli("codex", "fake-codex")}), fast()));
  ASSERT_TRUE(ev.wait_for("todo-failed", 2));
  EXPECT_EQ(load_todo_states().at("t2").last_error, "Agent 退出码 3，且未回写完成");
}

// Each dispatch announces its todo's completion once: reopened and finished again, it is
// announced again in the same process. A desktop notification's body is cut to 180
// characters; the event keeps the whole content.
TEST_F(DispatchTest, AReopenedTodoIsAnnouncedAgainWithItsBodyCut) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "很长";
  line(R"({"id":"t7","type":"todo","timestamp":"2025-01-01T00:00:00Z","project":"app",)"
       R"("agent":"Palimar","summary":")" +
       long_text + "\"}");
  Events ev;
  DispatchOutcome outcome;
  outcome.project_name = "app";
  outcome.project_path = app_dir_.string();
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    runs_.start_watchers("t7", outcome, ev.emit(), fast());
    write_text(app_dir_ / ".palimar/todo-t7.json", R"({"status":"done","summary":"ok"})");
    ASSERT_TRUE(ev.wait_for("todo-done", round));
    EXPECT_EQ(derive_todos()[0].status, "done");
    update("t7", "open", "2025-01-02T00:00:0" + std::to_string(round) + "Z");
  }
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(ev.m);
  EXPECT_EQ(ev.count_locked("todo-done"), 2u);
  ASSERT_EQ(ev.notes.size(), 2u);
  const std::string body = ev.notes[0].substr(ev.notes[0].find('|') + 1);
  EXPECT_EQ(body, common::truncate_code_points("app：" + long_text, 180));
  EXPECT_EQ(common::count_code_points(body), 180u);
  for (const auto& [name, payload] : ev.list)
    if (name == "todo-done") {
      EXPECT_EQ(payload["content"], long_text);
    }
}

// Watchers wait for hours between looks; stopping them must end those waits at once,
// join every thread, report nothing, and leave the pool ready for the next run.
TEST_F(DispatchTest, StoppedWatchersAreJoinedAndReportNothing) {
  todo("t1", "2025-01-01T00:00:00Z");
  Events ev;
  DispatchOutcome outcome;
  outcome.project_name = "app";
  outcome.project_path = app_dir_.string();
  outcome.exit_file = (home_.path() / "t1.exit").string();
  WatchTimings hours;
  hours.dispatched_period = std::chrono::hours(1);
  hours.terminal_period = std::chrono::hours(1);
  runs_.start_watchers("t1", outcome, ev.emit(), hours);
  WatcherThreads& threads = runs_.watcher_threads();
  EXPECT_EQ(threads.running(), 2u);
  runs_.stop_watchers();
  EXPECT_EQ(threads.running(), 0u);
  // A result now would be reported by a watcher still alive.
  write_text(app_dir_ / ".palimar/todo-t1.json", R"({"status":"done","summary":"ok"})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ev.count("todo-done"), 0u);

  runs_.start_watchers("t1", outcome, ev.emit(), fast());
  ASSERT_TRUE(ev.wait_for("todo-done"));
  for (int i = 0; i < 2000 && threads.running() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads.running(), 0u);  // finished watchers are joined, not left behind
}

// Each application follows its own runs: quitting one joins its watchers only, and the
// other still announces its todo, once, although the todo and its generation are the same.
TEST_F(DispatchTest, EachOwnersWatchersEndWithItAlone) {
  todo("t1", "2025-01-01T00:00:00Z");
  Events ev;
  const DispatchOutcome outcome{"", "", app_dir_.string(), "app", std::nullopt, DispatchMode::kGui};
  WatchTimings hours;
  hours.dispatched_period = std::chrono::hours(1);
  TodoRuns other;
  runs_.start_watchers("t1", outcome, ev.emit(), hours);
  other.start_watchers("t1", outcome, ev.emit(), fast());
  runs_.stop_watchers();
  EXPECT_EQ(runs_.watcher_threads().running(), 0u);
  write_text(app_dir_ / ".palimar/todo-t1.json", R"({"status":"done","summary":"ok"})");
  ASSERT_TRUE(ev.wait_for("todo-done"));
  other.stop_watchers();
  EXPECT_EQ(ev.count("todo-done"), 1u);
}

// The terminal a user sees, played by tmux: the agent runs in the foreground of a real
// terminal (its standard input is a tty), and stop ends it and its child there too.
TEST_F(DispatchTest, InARealTerminalTheAgentHasATtyAndStopEndsIt) {
  if (!platform::find_executable("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path socket = home_.path() / "tmux.sock";
  const fs::path title = home_.path() / "title.txt";
  write_text(bin_ / "x-terminal-emulator",
             "#!/bin/sh\n[ \"$1\" = -T ] || exit 2\nprintf '%s' \"$2\" > '" + title.string() +
                 "'\nshift 2\n[ \"$1\" = -e ] || exit 2\nshift\nexec tmux -S '" + socket.string() +
                 "' new-session -d -x 100 -y 30 \"$@\"\n");
  fs::permissions(bin_ / "x-terminal-emulator", fs::perms(0755));
  const fs::path seen = home_.path() / "stdin.txt";
  const fs::path child_pid = home_.path() / "child.pid";
  fake_agent("fake-codex", "if [ -t 0 ]; then echo tty; else echo no-tty; fi > '" + seen.string() +
                               "'\nsleep 300 &\necho $! > '" + child_pid.string() + "'\nwait\n");
  palimar::testing::ScopedEnv env;
  env.set("PATH", bin_.string() + ":/usr/bin:/bin");
  env.set("DISPLAY", ":0");
  env.unset("TMUX");
  struct TmuxServer {
    fs::path socket;
    ~TmuxServer() {
      platform::ProcessOptions o;
      o.argv = {"tmux", "-S", socket.string(), "kill-server"};
      (void)platform::run_process(o);
    }
  } server{socket};

  todo("t3", "2025-01-01T00:00:00Z");
  auto h = hooks({cli("codex", "fake-codex")});
  h.on_launch_terminal = platform::launch_in_terminal;
  Events ev;
  WatchTimings slow;
  auto started = runs_.run_todo("t3", std::nullopt, false, ev.emit(), h, slow);
  ASSERT_TRUE(started) << started.error();
  const fs::path pid_file = scripts_dir() / "todo-t3.pid";
  // The file exists a moment before the shell has written the pid into it.
  for (int i = 0; i < 500 && !(fs::exists(pid_file) && !read_text(child_pid).empty()); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(read_text(child_pid).empty()) << "the agent never started in the terminal";
  EXPECT_EQ(read_text(seen), "tty\n");
  EXPECT_EQ(read_text(title), "Palimar · Fake codex");
  const std::string child = read_text(child_pid);

  EXPECT_EQ(stop_todo("t3"), "已终止进程树并标记待办失败");
  const fs::path exit_file = scripts_dir() / "todo-t3.exit";
  for (int i = 0; i < 2000 && !fs::exists(exit_file); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_text(exit_file), "137");
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = ::kill(std::stoi(child), 0) != 0 ||
           read_text("/proc/" + child + "/stat").find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the agent's child survived";
  EXPECT_FALSE(fs::exists(project_lock_path("p-app")));
}

TEST_F(DispatchTest, StopKillsOnlyThisTodosAgentAndItsChild) {
  // Each wait ends as soon as its condition holds; the bound only has to outlast a loaded
  // machine's start of a terminal script and its agent.
  todo("t3", "2025-01-01T00:00:00Z");
  const fs::path child_pid = home_.path() / "child.pid";
  fake_agent("fake-codex", "sleep 300 &\necho $! > '" + child_pid.string() + "'\nwait\n");
  Events ev;
  WatchTimings slow;
  ASSERT_TRUE(runs_.run_todo("t3", std::nullopt, false, ev.emit(),
                             hooks({cli("codex", "fake-codex")}), slow));
  const fs::path pid_file = scripts_dir() / "todo-t3.pid";
  for (int i = 0; i < 2000 && !(fs::exists(pid_file) && fs::exists(child_pid)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(pid_file));
  const std::string child = read_text(child_pid);

  EXPECT_EQ(stop_todo("t3"), "已终止进程树并标记待办失败");
  const fs::path exit_file = scripts_dir() / "todo-t3.exit";
  for (int i = 0; i < 2000 && !fs::exists(exit_file); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_text(exit_file), "137");  // the script goes on and records the kill
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = ::kill(std::stoi(child), 0) != 0 ||
           read_text("/proc/" + child + "/stat").find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the agent's child survived";
  EXPECT_FALSE(fs::exists(project_lock_path("p-app")));
  EXPECT_EQ(load_todo_states().at("t3").last_error, "进程被手动终止，未回写完成");

  // A pid file that names a process of someone else is not followed.
  todo("t4", "2025-01-01T00:00:00Z");
  write_text(scripts_dir() / "todo-t4.pid", std::to_string(::getppid()));
  EXPECT_EQ(stop_todo("t4"), "未找到运行中的进程；已标记待办失败");
  EXPECT_EQ(::kill(::getppid(), 0), 0);
}

}  // namespace
}  // namespace palimar::work

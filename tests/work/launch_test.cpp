#include "work/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "work/run_failure.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;
namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::write_text;

TEST_F(WorkTest, SafeIdsKeepAsciiIdsAndNeverCollide) {
  EXPECT_EQ(safe_todo_file_id("abc-1_2"), "abc-1_2");
  const std::string a = safe_todo_file_id("todo:a/b");
  const std::string b = safe_todo_file_id("todo:a:b");
  EXPECT_EQ(a.rfind("todoab-", 0), 0u);
  EXPECT_EQ(a.size(), 7u + 8u);
  EXPECT_NE(a, b);
  // With no ASCII letter or digit left, "task" takes the place of the name; in the next case the
  // "1" survives and is used instead.
  EXPECT_EQ(safe_todo_file_id("任务").rfind("task-", 0), 0u);
  EXPECT_EQ(safe_todo_file_id("任务#1").rfind("1-", 0), 0u);
  // Removing the first five characters leaves the suffix, so this checks the "task-" prefix and
  // that two calls give the same id.
  EXPECT_EQ(safe_todo_file_id(""), "task-" + safe_todo_file_id("").substr(5));
}

TEST_F(WorkTest, ScriptFilesArePrivate) {
  const fs::path p = scripts_dir() / "todo-x.sh";
  ASSERT_TRUE(write_script_file(p, "echo hi\n"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits. No execute bit is needed, because the script is passed to
  // bash as an argument.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(scripts_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_text(p), "echo hi\n");  // no byte-order mark
}

TEST_F(WorkTest, OneTodoAtATimeHoldsAProjectsLock) {
  ASSERT_TRUE(acquire_project_lock("p1", "t1"));
  ASSERT_TRUE(acquire_project_lock("p1", "t1"));  // the same todo again
  EXPECT_EQ(acquire_project_lock("p1", "t2").error(),
            "项目已有待办在运行（t1）；请先停止它，或等待完成后再启动");
  const fs::path lock = project_lock_path("p1");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(13));
  ASSERT_TRUE(acquire_project_lock("p1", "t2"));
  // A late release by the former holder must not free the lock that t2 now has.
  release_project_lock("p1", "t1");  // not the holder
  EXPECT_TRUE(fs::exists(lock));
  release_project_lock("p1", "t2");
  EXPECT_FALSE(fs::exists(lock));
  // An id that names a path stays inside the folder.
  EXPECT_EQ(project_lock_path("../../x").parent_path(), locks_dir());
}

TEST_F(WorkTest, TheLaunchScriptRunsTheAgentWithEveryValueIntact) {
  const fs::path bin = home_.path() / "bin";
  const fs::path record = home_.path() / "argv.txt";
  // The fake agent records its own pid beside the content of the pid file, then the environment
  // values, its folder and its arguments. The brackets show where each argument starts and ends,
  // which matters for one that contains a line break. Exit code 7 is then looked for in the exit
  // file.
  write_text(bin / "fake-agent",
             "#!/bin/sh\n{ printf '%s\\n' \"$$:$(cat \"$PID_FILE\")\" \"$PALIMAR_TODO_ID\" "
             "\"$PALIMAR_PROJECT\" "
             "\"$PALIMAR_REPORT_TOKEN\" \"$(pwd)\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
             "done; } > '" +
                 record.string() + "'\nexit 7\n");
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  // Holds both kinds of quotes, a command substitution, a backslash, a line break and non-ASCII
  // text. If the shell expanded it anywhere, a file named pwned would appear.
  const std::string tricky = "a b 'q' \"d\" $(touch pwned) \\back\nline 中文";
  // The apostrophe would end a single-quoted shell string if it were not escaped.
  const fs::path project = home_.path() / "it's a project";
  fs::create_directories(project);
  LaunchScript s;
  s.project_path = project.string();
  s.todo_id = "t'1";
  s.project_name = tricky;
  s.executor_name = "Fake";
  s.command = "fake-agent";
  s.args = std::vector<std::string>{tricky, "--x"};
  s.task_file = "/tmp/task.md";
  s.pid_file = (scripts_dir() / "todo-t.pid").string();
  s.exit_file = (scripts_dir() / "todo-t.exit").string();
  s.lock_file = (locks_dir() / "p.lock").string();
  s.gateway = GatewayEnv{"", "", "tok'en $(x)"};
  write_text(s.lock_file, "t'1");
  const fs::path script = scripts_dir() / "todo-t.sh";
  ASSERT_TRUE(write_script_file(script, build_launch_script(s)));

  platform::ProcessOptions o;
  o.argv = {"bash", "--noprofile", "--norc", script.string()};
  // The bin folder comes first so that the fake agent is found by name. PID_FILE is there for the
  // fake agent, not for the script.
  o.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"PID_FILE", s.pid_file}};
  o.timeout = std::chrono::seconds(20);
  auto run = platform::run_process(o);
  ASSERT_TRUE(run);
  const std::string got = read_text(record);
  // The pid the script recorded is the agent's own, then the pid file goes.
  const std::string pids = got.substr(0, got.find('\n'));
  const std::string agent_pid = pids.substr(0, pids.find(':'));
  // For example "812:812". The pid file has to be written before the agent starts, and the agent
  // has to keep the pid of the shell that was replaced by it.
  EXPECT_EQ(pids, agent_pid + ":" + agent_pid);
  EXPECT_EQ(got, pids + "\nt'1\n" + tricky + "\ntok'en $(x)\n" + project.string() + "\n[" + tricky +
                     "]\n[--x]\n");
  EXPECT_EQ(read_text(s.exit_file), "7");
  EXPECT_FALSE(fs::exists(s.pid_file));
  EXPECT_FALSE(fs::exists(s.lock_file));
  EXPECT_FALSE(fs::exists(project / "pwned"));
  EXPECT_FALSE(fs::exists(home_.path() / "pwned"));
}

// The agent's error output still reaches the terminal whole; the end of it is kept beside
// the exit file before the exit file appears, so the watcher that sees the exit finds it,
// though a child the agent left behind holds the output open a while longer.
TEST_F(WorkTest, TheAgentsErrorOutputReachesTheTerminalAndItsEndIsKept) {
  const fs::path bin = home_.path() / "bin";
  // Writes 9000 x's and a last line to the error output, then exits with 2. The background sleep
  // inherits that output and keeps it open for half a second, so waiting for its end would hold up
  // the exit file.
  write_text(bin / "fake-agent",
             "#!/bin/sh\necho working\nhead -c 9000 /dev/zero | tr '\\0' x >&2\n"
             "printf '\\nAPI error 529\\n' >&2\nsleep 0.5 &\nexit 2\n");
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  LaunchScript s;
  s.project_path = home_.path().string();
  s.todo_id = "t1";
  s.project_name = "app";
  s.executor_name = "Fake";
  s.command = "fake-agent";
  s.args = std::vector<std::string>{};
  s.pid_file = (scripts_dir() / "todo-t1.pid").string();
  s.exit_file = (scripts_dir() / "todo-t1.exit").string();
  // Derived from the exit file's path, which is why agent_exit_reason can find it below when given
  // only that path.
  s.error_file = error_output_path(s.exit_file).string();
  s.lock_file = (locks_dir() / "p.lock").string();
  const fs::path script = scripts_dir() / "todo-t1.sh";
  // The exit file's first sight: the error output must already be in place.
  const fs::path watch = home_.path() / "watch.sh";
  // Polls every 10 ms and looks for the error file just once, as soon as the exit file is there.
  // Writing the two in the wrong order could therefore show up as "missing".
  write_text(watch, "while [ ! -e '" + s.exit_file + "' ]; do sleep 0.01; done\n[ -e '" +
                        s.error_file + "' ] && echo kept || echo missing\n");
  ASSERT_TRUE(write_script_file(script, build_launch_script(s)));
  platform::ProcessOptions w;
  w.argv = {"sh", watch.string()};
  w.timeout = std::chrono::seconds(20);
  std::optional<Result<platform::ProcessResult>> watched;
  // Has to wait on its own thread while the script runs; started afterwards, it would see only the
  // finished state.
  std::thread watcher([&] { watched = platform::run_process(w); });

  platform::ProcessOptions o;
  o.argv = {"bash", "--noprofile", "--norc", script.string()};
  o.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
  o.stdin_data = "exit\n";  // the shell the script leaves open
  o.timeout = std::chrono::seconds(20);
  auto run = platform::run_process(o);
  // Joined before the first ASSERT, which returns from the test when it fails. Destroying a thread
  // that is still joinable would end the whole test program. The join also makes watched ready to
  // read.
  watcher.join();
  ASSERT_TRUE(run);
  EXPECT_NE(run->err.find(std::string(9000, 'x') + "\nAPI error 529\n"), std::string::npos);
  EXPECT_NE(run->out.find("working\n"), std::string::npos);
  EXPECT_EQ(read_text(s.exit_file), "2");
  const std::string kept = read_text(s.error_file);
  // The agent wrote 9015 bytes: 9000 x's and 15 for the last line with its two line breaks. Only
  // the end of them is kept.
  EXPECT_EQ(kept.size(), kErrorTailBytes);
  EXPECT_TRUE(kept.ends_with("xx\nAPI error 529\n"));
  ASSERT_TRUE(watched && *watched);
  EXPECT_EQ((*watched)->out, "kept\n");
  // The line of x's does not fit beside the last one, so the reason is the last line.
  EXPECT_EQ(agent_exit_reason(s.exit_file), "Agent 退出码 2，且未回写完成：API error 529");
}

// What a reason shows of an error output: its last lines, readable, within the limit.
TEST(ErrorOutputTail, KeepsTheLastReadableLines) {
  const std::string long_line(300, 'y');
  // The limit is 200 characters. "first " with 190 z's makes 196 and fits; with 196 z's it would
  // make 202, so the earlier line is dropped whole. A single line that is too long loses its start
  // instead: one ellipsis, 196 y's and "END" make exactly 200.
  const struct {
    const char* name;
    std::string bytes;
    // Lines are trimmed and joined by one space, and blank ones vanish. A stray byte from a cut
    // character becomes the replacement character.
    std::string tail;
  } cases[] = {
      {"colour and cursor codes", "\x1b[31mError:\x1b[0m API error 529\x1b[2K\n",
       "Error: API error 529"},
      {"blank lines and a progress line", "\n  step 1\r  step 2  \n\n\t\n", "step 1 step 2"},
      {"control characters", "bad\abell\x01\n", "bad bell"},
      {"earlier lines while they fit", "first\n" + std::string(190, 'z') + "\n",
       "first " + std::string(190, 'z')},
      {"a line that does not fit is left out", "first\n" + std::string(196, 'z') + "\n",
       std::string(196, 'z')},
      {"one long line keeps its end", long_line + "END\n", "…" + std::string(196, 'y') + "END"},
      {"a character cut at the start", std::string("\xa0\xe4\xb8\xad文\n"), "\xef\xbf\xbd中文"},
      {"nothing readable", "\x1b[0m\n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_output_tail(c.bytes), c.tail) << c.name;
  // Counted in code points, since the ellipsis alone takes three bytes.
  EXPECT_EQ(common::count_code_points(error_output_tail(long_line)), kErrorTailChars);
}

// The project folder is gone: the agent never starts, and the exit file, the pid file and
// the lock are still dealt with, so the project's next todo is not blocked. A run ended
// by a signal is cleaned up the same way.
TEST_F(WorkTest, TheLaunchScriptCleansUpWhenItCannotRunTheAgent) {
  const fs::path bin = home_.path() / "bin";
  // Leaves a file to show that it ran, then sends TERM to its parent, the script, and stays alive
  // for a while so that the script is ended with its agent still running.
  write_text(bin / "fake-agent", "#!/bin/sh\ntouch '" + (home_.path() / "ran").string() +
                                     "'\nkill -TERM $PPID\nsleep 5\n");
  fs::permissions(bin / "fake-agent", fs::perms(0755));
  LaunchScript s;
  s.project_path = (home_.path() / "gone folder").string();
  s.todo_id = "t1";
  s.project_name = "p";
  s.executor_name = "Fake";
  s.command = "fake-agent";
  s.args = std::vector<std::string>{};
  s.task_file = "/tmp/task.md";
  s.pid_file = (scripts_dir() / "todo-t1.pid").string();
  s.exit_file = (scripts_dir() / "todo-t1.exit").string();
  s.lock_file = project_lock_path("p-app").string();
  const fs::path script = scripts_dir() / "todo-t1.sh";
  // A failed ASSERT in here leaves only the lambda, so the checks after each call still run.
  auto run_script = [&] {
    ASSERT_TRUE(acquire_project_lock("p-app", "t1"));
    // A pid file is already there before the start, so its absence afterwards means the script
    // removed it even when no agent was started.
    write_text(s.pid_file, "12345");
    ASSERT_TRUE(write_script_file(script, build_launch_script(s)));
    platform::ProcessOptions o;
    o.argv = {"bash", "--noprofile", "--norc", script.string()};
    o.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
    o.timeout = std::chrono::seconds(20);
    auto run = platform::run_process(o);
    ASSERT_TRUE(run);
  };

  run_script();
  // The exit file carries the reason next to the code, including the folder that could not be
  // entered.
  EXPECT_EQ(read_text(s.exit_file), "1（项目目录不存在或无法进入：" + s.project_path + "）");
  EXPECT_FALSE(fs::exists(s.pid_file));
  EXPECT_FALSE(fs::exists(s.lock_file));
  EXPECT_FALSE(fs::exists(home_.path() / "ran"));
  EXPECT_TRUE(acquire_project_lock("p-app", "t2"));
  release_project_lock("p-app", "t2");

  // The script itself is ended while its agent runs.
  fs::create_directories(s.project_path);
  // Otherwise the check below could read the text of the first run.
  fs::remove(s.exit_file);
  run_script();
  EXPECT_TRUE(fs::exists(home_.path() / "ran"));
  // 128 plus 15, the number of SIGTERM: the shell's usual way to report an end by signal.
  EXPECT_EQ(read_text(s.exit_file), "143");
  EXPECT_FALSE(fs::exists(s.pid_file));
  EXPECT_FALSE(fs::exists(s.lock_file));
}

TEST_F(WorkTest, KnownAgentsGetTheirArguments) {
  auto claude = cli_agent_args("claude-code", "/t.md");
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)[0], "--dangerously-skip-permissions");
  EXPECT_EQ((*claude)[2], "--add-dir");
  EXPECT_EQ((*cli_agent_args("opencode", "/t.md"))[1], "--prompt");
  // No argument list is known for this agent. The script built below, with args left unset, has to
  // show the path of the task file and start the bare command.
  EXPECT_FALSE(cli_agent_args("gemini-cli", "/t.md"));
  LaunchScript s;
  s.command = "gemini";
  s.task_file = "/t.md";
  const std::string text = build_launch_script(s);
  EXPECT_NE(text.find("任务文件：/t.md"), std::string::npos);
  // The command is quoted and has nothing after it. exec inside the parentheses replaces the
  // subshell, not the script, which lives on to clean up.
  EXPECT_NE(text.find("exec 'gemini' );"), std::string::npos);
}

}  // namespace
}  // namespace palimar::work

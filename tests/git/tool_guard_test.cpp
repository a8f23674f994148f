/*
 * Covers the guards that refuse tool calls, from the decision to its installation. A JSON call is
 * judged by the refusal functions; the palimar-guard program wraps them and answers on standard
 * output; the installer writes shell wrappers that call the program and merges them into the
 * Claude Code settings. Input the judges cannot understand is let through, whereas a wrapper whose
 * helper is missing or failing refuses. Tests that run the helper find it through
 * PALIMAR_BINARY_DIR.
 */
#include "git/tool_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/json.h"
#include "git/claude_guard.h"
#include "platform/process.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using namespace palimar::testing;

// Building the call through the JSON library keeps quotes and backslashes in a command correctly
// escaped.
std::string bash_call(const std::string& command) {
  Json j;
  j["tool_name"] = "Bash";
  j["tool_input"]["command"] = command;
  return common::dump_json(j);
}
// No tool name is set, so the write guard has to decide from the path alone.
std::string write_call(const std::string& path) {
  Json j;
  j["tool_input"]["file_path"] = path;
  return common::dump_json(j);
}

// Matching ignores letter case and the width of gaps, and finds a command after "cd x &&" too. The
// rows with nullptr mark where a rule ends: "pushy" is not the word push, and --amend does not
// count as the -a flag.
TEST(BashGuard, RuleTable) {
  struct Case {
    const char* command;
    const char* refused;  // the rule's text, or nullptr
  } cases[] = {
      {"git push", "git push 必须经 Palimar 审批闸门执行。"},
      {"cd x && GIT   PUSH origin main", "git push 必须经 Palimar 审批闸门执行。"},
      {"git pushy", nullptr},
      {"git reset --hard HEAD~1", "git reset --hard 会丢弃工作区变更，已被阻断。"},
      {"git reset -q --hard", nullptr},
      {"git clean -fdx", "git clean -f 会删除未跟踪文件，已被阻断。"},
      {"git clean -xf", "git clean -f 会删除未跟踪文件，已被阻断。"},
      {"git clean --force", nullptr},
      {"git clean -n -f", nullptr},
      {"git commit -am wip", "提交必须经 Palimar 阈值引擎与审批闸门。"},
      {"git commit -m wip", nullptr},
      {"git commit --amend", nullptr},
      {"git commit -m x -a", nullptr},
      {"git filter-branch --tree-filter x", "禁止改写 Git 历史。"},
      {"ls -la", nullptr},
  };
  for (const Case& c : cases) {
    auto r = bash_guard_refusal(bash_call(c.command));
    if (!c.refused) {
      EXPECT_FALSE(r) << c.command;
    } else {
      ASSERT_TRUE(r) << c.command;
      EXPECT_EQ(*r, std::string("Palimar 守卫：") + c.refused);
    }
  }
  // None of these yields a command string: empty or blank input, text that is not JSON, an array,
  // a number as the command, and an object without tool_input. Each gives no refusal.
  for (const char* odd :
       {"", "   ", "not json", "[1]", R"({"tool_input":{"command":5}})", R"({"x":1})"})
    EXPECT_FALSE(bash_guard_refusal(odd)) << odd;
}

TEST(WriteGuard, RootsComponentWiseAndCaseKept) {
  // Relative paths resolve against the first root: "src/a.ts" lands inside /work/proj, while
  // "../elsewhere/a" becomes /work/elsewhere/a and is refused. The trailing slash on "/srv/Other/"
  // makes no difference.
  WriteGuardRoots roots{"/work/proj", "/home/u/.ostrand", "/tmp", {"/work/proj", "/srv/Other/"}};
  for (const char* ok : {"/home/u/.ostrand/inbox/a.md", "/tmp/x", "/work/proj/src/a.ts", "src/a.ts",
                         "/srv/Other/a", "/work/proj/../proj/b"})
    EXPECT_FALSE(write_guard_refusal(write_call(ok), roots)) << ok;
  // The first three share only leading text with a root or differ in letter case. Comparing plain
  // string prefixes would wrongly admit /work/project/a.
  for (const char* no : {"/home/u/.ostrandx/a", "/work/PROJ/a.ts", "/work/project/a",
                         "../elsewhere/a", "/home/u/.bashrc"}) {
    auto r = write_guard_refusal(write_call(no), roots);
    ASSERT_TRUE(r) << no;
    // The message quotes the path as it was given, not the resolved form.
    EXPECT_EQ(*r, std::string("Palimar 守卫：写入目标不在已登记的项目白名单内（") + no +
                      "）。请先在 Palimar 中登记该项目。");
  }
  EXPECT_FALSE(write_guard_refusal("{}", roots));
}

TEST(GuardHelper, AnswersTheHookProtocolOnStandardOutput) {
  TempHome home;
  const char* bin = std::getenv("PALIMAR_BINARY_DIR");
  // Must stop here, since building a path from a null pointer is undefined.
  ASSERT_NE(bin, nullptr);
  const fs::path helper = fs::path(bin) / "palimar-guard";
  auto run = [&](const char* mode, const std::string& input) {
    platform::ProcessOptions o;
    o.argv = {helper.string(), mode};
    o.stdin_data = input;
    o.cwd = home.path();
    auto r = platform::run_process(o);
    // The helper succeeds even when it denies a call; the refusal is carried by the JSON it
    // prints, and empty output means no objection.
    EXPECT_TRUE(r && r->succeeded());
    return r ? r->out : std::string();
  };
  EXPECT_EQ(run("bash", bash_call("ls")), "");
  const std::string denied = run("bash", bash_call("git push"));
  auto parsed = common::parse_json(denied);
  ASSERT_TRUE(parsed) << denied;
  EXPECT_EQ((*parsed)["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_EQ((*parsed)["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  EXPECT_EQ((*parsed)["hookSpecificOutput"]["permissionDecisionReason"],
            "Palimar 守卫：git push 必须经 Palimar 审批闸门执行。");
  // The data directory is writable without registering any project.
  EXPECT_EQ(run("write", write_call((home.data_dir() / "x").string())), "");
  EXPECT_NE(run("write", write_call("/etc/passwd")), "");
  EXPECT_EQ(run("write", "garbage"), "");
}

// The guard helper built beside the tests.
fs::path built_helper() {
  const char* bin = std::getenv("PALIMAR_BINARY_DIR");
  // Without the variable the path leads nowhere, so the install tests fail with a readable message
  // instead of a null pointer.
  return bin ? fs::path(bin) / "palimar-guard" : fs::path("/nonexistent/palimar-guard");
}

TEST(ClaudeGuard, InstallMergesOnceWithSortedKeysAndABackup) {
  TempHome home;
  const std::string helper = built_helper().string();
  // The installer does not create ~/.claude; its absence is taken to mean that Claude Code is not
  // there.
  EXPECT_EQ(install_claude_guard(helper).error(), "未检测到 Claude Code（~/.claude 不存在）。");
  const fs::path claude = home.path() / ".claude";
  fs::create_directories(claude);
  // The existing entry already runs a script named claude_bash_guard.sh, though from another
  // directory. That counts as the Bash guard being present, so only the write guard is added.
  write_text(
      claude / "settings.json",
      R"({"model":"x","hooks":{"PreToolUse":[{"matcher":"Other","hooks":[{"type":"command","command":"run /a/claude_bash_guard.sh"}]}]}})");
  auto first = install_claude_guard(helper);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->installed);
  EXPECT_EQ(first->message, "已向 Claude Code 注入 1 条 PreToolUse 守卫（已备份原 settings.json）");
  const std::string text = read_text(claude / "settings.json");
  auto parsed = common::parse_json(text);
  ASSERT_TRUE(parsed);
  const Json& pre = (*parsed)["hooks"]["PreToolUse"];
  // The entry that was there stays first and the new one is appended.
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[1]["matcher"], "Edit|Write|MultiEdit");
  EXPECT_EQ(pre[1]["hooks"][0]["command"],
            "/bin/sh '" + (home.data_dir() / "hooks" / "claude_write_guard.sh").string() + "'");
  // The input had "model" before "hooks", so this order shows that the file was written out anew
  // with sorted keys.
  EXPECT_LT(text.find("\"hooks\""), text.find("\"model\""));  // keys in byte order
  // A find result of 0 means the wrapper begins with exactly this text, including the helper's
  // path in single quotes.
  EXPECT_EQ(
      read_text(home.data_dir() / "hooks" / "claude_write_guard.sh")
          .find("#!/bin/sh\n# Palimar PreToolUse guard (Write/Edit)\nHELPER='" + helper + "'\n"),
      0u);
  bool backup = false;
  for (const auto& e : fs::directory_iterator(store::backups_dir()))
    if (e.path().filename().string().starts_with("claude-settings-") &&
        e.path().extension() == ".json")
      backup = true;
  EXPECT_TRUE(backup);

  auto second = install_claude_guard(helper);
  ASSERT_TRUE(second);
  // Both guards are now found in the settings, so a repeated install adds nothing.
  EXPECT_FALSE(second->installed);
  EXPECT_EQ(second->message, "Claude Code PreToolUse 守卫已存在，无需重复安装");

  // A wrong type under hooks is an error rather than something to overwrite.
  write_text(claude / "settings.json", R"({"hooks":"x"})");
  EXPECT_EQ(install_claude_guard(helper).error(), "hooks 字段不是对象");
  write_text(claude / "settings.json", "");
  EXPECT_TRUE(install_claude_guard(helper).error().starts_with(
      "~/.claude/settings.json 不是合法 JSON，已放弃合并以免破坏配置："));
  // An empty file is not valid JSON either; the installer gives up and leaves it as it was.
  EXPECT_EQ(read_text(claude / "settings.json"), "");
}

TEST(ClaudeGuard, ALinkedSettingsFileStaysALink) {
  TempHome home;
  const std::string helper = built_helper().string();
  const fs::path claude = home.path() / ".claude";
  fs::create_directories(claude);
  const fs::path real = home.path() / "dotfiles" / "claude.json";
  fs::create_directories(real.parent_path());
  write_text(real, "{}");
  fs::create_symlink(real, claude / "settings.json");
  ASSERT_TRUE(install_claude_guard(helper));
  // Replacing the file at this path would turn the link into a regular file and leave the linked
  // target without the guards. The new content has to land in the target.
  EXPECT_TRUE(fs::is_symlink(claude / "settings.json"));
  EXPECT_NE(read_text(real).find("claude_bash_guard.sh"), std::string::npos);
}

// Without a helper that runs, nothing is installed; and wrappers whose helper goes away
// later refuse with exit 2, which Claude Code treats as a refusal.
TEST(ClaudeGuard, AMissingHelperInstallsNothingAndItsWrappersRefuse) {
  TempHome home;
  const fs::path claude = home.path() / ".claude";
  fs::create_directories(claude);
  write_text(claude / "settings.json", "{}");
  const fs::path gone = home.path() / "bin" / "palimar-guard";
  // The helper is tried before anything is written, so both the settings and the hooks directory
  // are checked for being untouched.
  auto refused = install_claude_guard(gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("守卫程序 " + gone.string() + " 无法运行（", 0), 0u)
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with("），未安装 Claude Code 守卫。")) << refused.error();
  EXPECT_EQ(read_text(claude / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(home.data_dir() / "hooks" / "claude_bash_guard.sh"));

  fs::create_directories(gone.parent_path());
  // A copy is used so that it can be deleted below without removing the built program other tests
  // need. Copying keeps the execute permission.
  fs::copy_file(built_helper(), gone);
  auto installed = install_claude_guard(gone);
  ASSERT_TRUE(installed) << installed.error();
  auto wrapper = [&](const char* script, const std::string& input) {
    platform::ProcessOptions o;
    o.argv = {"/bin/sh", (home.data_dir() / "hooks" / script).string()};
    o.stdin_data = input;
    o.cwd = home.path();
    auto r = platform::run_process(o);
    // Only a completed run is required here, not success, because the later calls expect exit code
    // 2.
    EXPECT_TRUE(r);
    return r ? std::move(*r) : platform::ProcessResult{};
  };
  const platform::ProcessResult allowed = wrapper("claude_bash_guard.sh", bash_call("ls"));
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "");
  EXPECT_NE(wrapper("claude_bash_guard.sh", bash_call("git push")).out.find("deny"),
            std::string::npos);

  // The wrappers and the settings stay in place; only the program they call disappears.
  fs::remove(gone);
  for (const char* script : {"claude_bash_guard.sh", "claude_write_guard.sh"}) {
    SCOPED_TRACE(script);
    // The same harmless call was allowed above, so the refusal can only come from the missing
    // helper. The write wrapper refuses as well, whatever its input.
    const platform::ProcessResult r = wrapper(script, bash_call("ls"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Palimar 守卫：找不到守卫程序 " + gone.string()), std::string::npos)
        << r.err;
  }
  // A helper that is there but fails refuses too.
  write_text(gone, "#!/bin/sh\nexit 127\n");
  // Without the execute bit the stub could not start, and the test would not reach the case of a
  // helper that runs and fails.
  fs::permissions(gone, fs::perms(0755));
  const platform::ProcessResult broken = wrapper("claude_bash_guard.sh", bash_call("ls"));
  EXPECT_EQ(broken.exit_code, 2);
  // A shell also uses 127 for a command it cannot find. Here the file exists, and the message
  // gives the exit code instead.
  EXPECT_NE(broken.err.find("退出码 127"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace palimar::git

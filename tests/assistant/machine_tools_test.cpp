#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "assistant/chat.h"
#include "assistant/tools.h"
#include "assistant/web_fetch.h"
#include "assistant_fixture.h"
#include "inject/skill_library.h"
#include "platform/known_folders.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_env.h"

namespace palimar::assistant {
namespace {

namespace fs = std::filesystem;

// Whether a process whose command line holds `marker` is alive.
bool process_alive(const std::string& marker) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string cmd = testing::read_text(e.path() / "cmdline");
    if (cmd.find(marker) != std::string::npos) return true;
  }
  return false;
}

class ShellTool : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(ShellTool, RunsBashWithAScrubbedEnvironment) {
  testing::ScopedEnv env;
  for (const char* k : {"PALIMAR_API_KEY", "PALIMAR_REPORT_TOKEN", "PALIMAR_ALLOW_PUSH",
                        "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN"})
    env.set(k, "leak-me");
  env.set("PALIMAR_HARMLESS", "visible");
  auto r = run_shell_command("env; echo err >&2", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->find("leak-me"), std::string::npos) << *r;
  EXPECT_NE(r->find("PALIMAR_HARMLESS=visible"), std::string::npos);
  EXPECT_NE(r->find("\n[stderr]\nerr"), std::string::npos);
}

TEST_F(ShellTool, AnswersOutputCodesAndRefusals) {
  const fs::path dir = home.path() / "w";
  fs::create_directories(dir);
  EXPECT_EQ(*run_shell_command("exit 1", dir.string()), "命令已执行（exit 1），无输出。");
  EXPECT_EQ(*run_shell_command("pwd", dir.string()), fs::canonical(dir).string());
  EXPECT_EQ(*run_shell_command("printf 'a\\377b'", std::nullopt),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(run_shell_command("pwd", "/no/such/dir").error(), "工作目录不存在：/no/such/dir");
  EXPECT_EQ(run_shell_command("cat ~/.SSH/id_rsa", std::nullopt).error(),
            "命令包含受保护内容「.ssh」，已拒绝执行");
  EXPECT_EQ(run_shell_command("git config core.hooksPath /x", std::nullopt).error(),
            "命令包含受保护内容「core.hookspath」，已拒绝执行");
  // The key folders are empty for the command where the sandbox works.
  fs::create_directories(home.path() / ".ssh");
  testing::write_text(home.path() / ".kube/config", "secret-cluster");
  auto listed = run_shell_command("cat \"$HOME\"/.k*/config 2>/dev/null; echo end", std::nullopt);
  ASSERT_TRUE(listed);
  if (platform::find_executable("bwrap")) {
    EXPECT_EQ(*listed, "end");
  }
}

// A session bus of the test's own, ended with the object.
class TestBus {
 public:
  explicit TestBus(const std::string& address) {
    platform::ProcessOptions o;
    o.argv = {"dbus-daemon", "--session",       "--fork",
              "--print-pid", "--print-address", "--address=" + address};
    auto r = platform::run_process(o);
    if (!r || !r->succeeded()) return;
    std::istringstream lines(r->out);
    std::string pid;
    std::getline(lines, address_);
    std::getline(lines, pid);
    pid_ = std::atoi(pid.c_str());
  }
  ~TestBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  // Whether a client outside any sandbox reaches it.
  bool reachable() const {
    platform::ProcessOptions o;
    o.argv = {
        "dbus-send", "--bus=" + address_,         "--print-reply", "--dest=org.freedesktop.DBus",
        "/",         "org.freedesktop.DBus.GetId"};
    auto r = platform::run_process(o);
    return r && r->succeeded();
  }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

TEST_F(ShellTool, ACommandReachesNoSessionBusAndSeesNoRuntimeFolder) {
  if (!platform::find_executable("dbus-daemon") || !platform::find_executable("dbus-send"))
    GTEST_SKIP() << "dbus-daemon or dbus-send is not installed";
  if (!run_shell_command("true", std::nullopt))
    GTEST_SKIP() << "bubblewrap cannot run here: "
                 << run_shell_command("true", std::nullopt).error();
  testing::ScopedEnv env;
  const fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  testing::write_text(runtime / "keyring/control", "socket stand-in");
  env.set("XDG_RUNTIME_DIR", runtime.string());
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  // Where a session bus listens: the runtime folder, a socket file in the temp folder as
  // dbus-launch makes them, and an abstract socket.
  TestBus in_runtime("unix:path=" + (runtime / "bus").string());
  TestBus in_temp("unix:path=" + (platform::temp_dir() / ("dbus-palimar-" + tag)).string());
  TestBus abstract("unix:abstract=/tmp/dbus-palimar-abstract-" + tag);
  testing::TempDir elsewhere;
  TestBus named("unix:path=" + (elsewhere.path() / "bus").string());
  env.set("DBUS_SESSION_BUS_ADDRESS", named.address());
  for (const TestBus* bus : {&in_runtime, &in_temp, &abstract, &named}) {
    SCOPED_TRACE(bus->address());
    ASSERT_TRUE(bus->reachable());
    const std::string address = bus->address().substr(0, bus->address().find(','));
    auto r = run_shell_command("dbus-send --bus='" + address +
                                   "' --print-reply --dest=org.freedesktop.DBus / "
                                   "org.freedesktop.DBus.GetId 2>/dev/null; echo rc=$?",
                               std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "rc=1");
  }
  auto listed = run_shell_command("ls -A \"$XDG_RUNTIME_DIR\"; echo end", std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, "end");
}

TEST_F(ShellTool, TheTimeOutEndsTheWholeGroupBackgroundChildrenIncluded) {
  auto r = run_shell_command("sleep 314159.27 & echo started; wait", std::nullopt,
                             std::chrono::milliseconds(1500));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "命令超时（1 秒）已终止；请拆分命令或加超时参数");
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = !process_alive("314159.27");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

TEST(FetchAddresses, OnlyPublicUnicastPasses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"93.184.216.34", true},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"169.254.169.254", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"::1", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"::ffff:127.0.0.1", false},
      {"2606:4700::1111", true},
      {"not-an-ip", false},
      // Special-purpose ranges: benchmarking, documentation, 6to4 relays, NAT64, 6to4,
      // Teredo, discard.
      {"198.18.0.1", false},
      {"198.19.255.254", false},
      {"198.20.0.1", true},
      {"192.0.2.7", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"192.88.99.1", false},
      {"2001:db8::1", false},
      {"3fff::1", false},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::1", false},
      {"2001:0:4136:e378::1", false},
      {"100::1", false},
      {"2001:4860:4860::8888", true},
  };
  for (const auto& [ip, ok] : cases) EXPECT_EQ(is_public_address(ip, false), ok) << ip;
  EXPECT_TRUE(is_public_address("127.0.0.1", true));
  EXPECT_TRUE(is_public_address("::1", true));
  EXPECT_FALSE(is_public_address("127.0.0.2", true));
}

TEST(FetchAddresses, NoAddressOfThisMachinePassesWhateverItsRange) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  size_t checked = 0;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    const int family = a->ifa_addr->sa_family;
    if (family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
    } else if (family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                  sizeof text);
    } else {
      continue;
    }
    EXPECT_FALSE(is_public_address(text, false)) << text;
    if (family == AF_INET) {
      EXPECT_FALSE(is_public_address(std::string("::ffff:") + text, false));
    }
    ++checked;
  }
  ::freeifaddrs(list);
  EXPECT_GT(checked, 0u);
}

TEST(FetchUrl, RefusesLoopbackTargetsOnEveryHop) {
  testing::TempHome home;
  testing::TestHttpServer target([](const testing::ServedRequest&) {
    return testing::ServedAnswer{200, {}, "private page", {}};
  });
  testing::TestHttpServer redirector([](const testing::ServedRequest& r) {
    if (r.target == "/to-other-loopback")
      return testing::ServedAnswer{302, {{"Location", "http://127.0.0.2:9/x"}}, "", {}};
    if (r.target == "/to-ftp")
      return testing::ServedAnswer{302, {{"Location", "ftp://127.0.0.1/x"}}, "", {}};
    return testing::ServedAnswer{200, {}, "public page \xff", {}};
  });
  const std::string port = std::to_string(target.port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                                 "http://[::ffff:127.0.0.1]:" + port + "/"}) {
    SCOPED_TRACE(url);
    auto r = fetch_url_text(url, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("下载失败：", 0), 0u) << r.error();
  }
  EXPECT_TRUE(target.requests().empty());
  // With the test seam only 127.0.0.1 itself is reachable, so a redirect elsewhere on
  // loopback shows the check of later hops.
  auto ok = fetch_url_text(redirector.url("/page"), {true});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "public page \xEF\xBF\xBD");
  auto hop = fetch_url_text(redirector.url("/to-other-loopback"), {true});
  ASSERT_FALSE(hop);
  EXPECT_NE(hop.error().find("127.0.0.2"), std::string::npos) << hop.error();
  EXPECT_FALSE(fetch_url_text(redirector.url("/to-ftp"), {true}));
  for (const char* bad : {"ftp://example.com/x", "httpx://example.com", "file:///etc/passwd"})
    EXPECT_EQ(fetch_url_text(bad, {true}).error(), "只允许 http/https URL");
  // A scheme is case-insensitive.
  auto upper =
      fetch_url_text("HTTP://127.0.0.1:" + std::to_string(redirector.port()) + "/page", {true});
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(*upper, "public page \xEF\xBF\xBD");
}

TEST(InstallSkill, TakesHttpsOnlyAndRecordsWhereItCameFrom) {
  testing::TempHome home;
  testing::TestCa ca;
  testing::TestHttpServer site(
      [](const testing::ServedRequest& r) {
        if (r.target == "/blank/SKILL.md") return testing::ServedAnswer{200, {}, " \n ", {}};
        return testing::ServedAnswer{200, {}, "---\nname: demo\n---\nDo things.", {}};
      },
      ca.issue_server_identity());
  const FetchReach reach{true, ca.cert_pem()};
  auto plain = install_skill_from_url(Json{{"url", "http://127.0.0.1:1/SKILL.md"}}, reach);
  EXPECT_EQ(plain.error(), "只允许 https URL");
  EXPECT_EQ(install_skill_from_url(Json{{"url", site.url("/blank/SKILL.md")}}, reach).error(),
            "下载内容为空");
  auto r = install_skill_from_url(Json{{"url", site.url("/g/guide.md.md?token=abc#frag")}}, reach);
  ASSERT_TRUE(r) << r.error();
  auto skills = inject::load_skill_library();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].name, "guide");
  EXPECT_EQ(skills[0].content, "---\nname: demo\n---\nDo things.");
  EXPECT_NE(skills[0].description.find(site.url("/g/guide.md.md") + " 安装（sha256:"),
            std::string::npos)
      << skills[0].description;
  EXPECT_EQ(skills[0].description.find("token=abc"), std::string::npos);
}

TEST(CommitMessage, DiffRunsNoRepositoryProgramAndArrivesMasked) {
  testing::TempHome home;
  const fs::path repo = home.path() / "repo";
  testing::make_git_repo(repo);
  const fs::path marker = home.path() / "ran";
  testing::write_text(home.path() / "tool.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(home.path() / "tool.sh", fs::perms::owner_all);
  testing::git_in(repo, {"config", "diff.external", (home.path() / "tool.sh").string()});
  testing::git_in(repo, {"config", "core.fsmonitor", (home.path() / "tool.sh").string()});
  testing::write_text(repo / ".gitattributes", "*.md diff=conv\n");
  testing::git_in(repo, {"config", "diff.conv.textconv", (home.path() / "tool.sh").string()});
  testing::write_text(repo / "README.md", "one\nkey = AKIAABCDEFGHIJKLMNOP\n");

  testing::git_in(repo, {"add", ".gitattributes"});
  testing::git_in(repo, {"commit", "-qm", "attributes"});
  fs::remove(marker);  // git's own calls above may run the repository's programs
  const std::string unstaged = commit_diff_text(repo.string());
  EXPECT_NE(unstaged.find("[已脱敏"), std::string::npos) << unstaged;
  EXPECT_EQ(unstaged.find("AKIAABCDEF"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
  testing::git_in(repo, {"add", "README.md"});
  testing::write_text(repo / "other.txt", "x");
  fs::remove(marker);
  const std::string staged = commit_diff_text(repo.string());
  EXPECT_NE(staged.find("README.md"), std::string::npos);
  EXPECT_EQ(staged.find("other.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));

  testing::git_in(repo, {"commit", "-qm", "c"});
  EXPECT_EQ(commit_diff_text(repo.string()), "新增文件：other.txt");
  fs::remove(repo / "other.txt");
  EXPECT_EQ(commit_diff_text(repo.string()), "");
}

TEST(CommitMessage, AsksTheModelOnceAndAnswersItsFirstLine) {
  testing::TempHome home;
  testing::KeyStoreScope keys;
  testing::ScriptedModel model;
  const fs::path repo = home.path() / "repo";
  testing::make_git_repo(repo);
  testing::register_test_project(repo, "r1", "repo");
  testing::write_assistant_config(model.base_url(), " mini ");
  keys.keys.entries["assistant-api-key"] = "k";
  EXPECT_EQ(suggest_commit_message(model.endpoint(*keys.ring), "r1").error(),
            "当前没有可总结的改动");
  EXPECT_TRUE(model.requests().empty());
  EXPECT_EQ(suggest_commit_message(model.endpoint(*keys.ring), "nope").error(), "项目不存在");

  testing::write_text(repo / "README.md", "changed\n");
  model.reply("\"feat: 更新说明\"");
  auto r = suggest_commit_message(model.endpoint(*keys.ring), "r1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "feat: 更新说明");
  model.reply("fix: 第一行\n第二行");
  EXPECT_EQ(*suggest_commit_message(model.endpoint(*keys.ring), "r1"), "fix: 第一行");
  const auto body = *common::parse_json(model.requests().at(0).body);
  EXPECT_EQ(body["max_tokens"], 120);
  EXPECT_EQ(body["model"], "mini");
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["messages"][1]["content"].get<std::string>().rfind(
                "请为以下 diff 生成提交信息：\n\n", 0),
            0u);
  model.reply(" \" \" ");
  EXPECT_EQ(suggest_commit_message(model.endpoint(*keys.ring), "r1").error(),
            "API 助理没有返回内容");
}

}  // namespace
}  // namespace palimar::assistant

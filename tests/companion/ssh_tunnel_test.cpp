// The SSH tunnel with a fake ssh on PATH that records how it was started, and with the
// real openssh client against a real sshd on 127.0.0.1 that forwards to the companion.
#include "companion/ssh_tunnel.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/logs.h"
#include "common/file_io.h"
#include "companion/companion.h"
#include "companion/recorded_details.h"
#include "companion/relay_status.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "net/http_client.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "store/config.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each start adds its process id to pids and overwrites argv, then the mode file picks the
// behaviour. "stay" uses exec, so sleep keeps the recorded id and a test can ask whether that
// process lives. "spam" writes 300000 bytes, more than the 262144 the log may hold. With another
// mode or none the script ends at once with 255, the code ssh itself uses for errors.
constexpr const char* kFakeSsh = R"sh(#!/bin/sh
echo "$$" >> "$FAKE_SSH_DIR/pids"
printf '%s\n' "$@" > "$FAKE_SSH_DIR/argv"
echo "fake ssh says hello" >&2
case "$(cat "$FAKE_SSH_DIR/mode" 2>/dev/null)" in
  stay) exec sleep 60 ;;
  spam) head -c 300000 /dev/zero | tr '\0' 'x' >&2; exit 1 ;;
  *) exit 255 ;;
esac
)sh";

using Details = testing::RecordedDetails;

// A missing or unreadable file counts as empty, so it can be printed in a failure message without
// a check of its own.
std::string read_or_empty(const fs::path& p) {
  auto text = common::read_file(p);
  return text ? *text : std::string();
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not reaped still counts as alive, so false also means that it was waited for.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

// Gives each test a temporary home with the fake ssh first on PATH and a key file whose content is
// no key, which is enough because the fake never reads it. A test picks a mode, starts the tunnel
// and reads back what the fake recorded.
class SshTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    home.data_dir();
    bin = home.path() / "bin";
    fake_dir = home.path() / "fake";
    fs::create_directories(bin);
    fs::create_directories(fake_dir);
    palimar::testing::write_text(bin / "ssh", kFakeSsh);
    // Without the execute bit the search along PATH would pass over the fake and could find a real
    // ssh.
    fs::permissions(bin / "ssh", fs::perms::owner_all);
    // The system folders stay on PATH because the script needs cat, head, tr and sleep.
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    env.set("FAKE_SSH_DIR", fake_dir.string());
    key = home.path() / "id_test";
    palimar::testing::write_text(key, "not really a key\n");
  }
  void TearDown() override {
    // The tunnel is stopped and its threads awaited first, so none of them is still at work when
    // the members are destroyed.
    companion.ssh_relay().stop();
    EXPECT_TRUE(companion.ssh_relay().wait_for_threads(10s));
    companion.server().stop();
  }
  void mode(const std::string& m) { palimar::testing::write_text(fake_dir / "mode", m); }
  // A valid starting point that is returned but not saved; tests that need it on disk call
  // save_config. The blanks around the host have to be trimmed before use.
  store::Config config() {
    store::Config c = store::load_config();
    c.relay_enabled = true;
    c.relay_host = " relay.example:2222 ";
    c.relay_user = "me.x";
    c.relay_key = key.string();
    return c;
  }
  SshTunnelOptions fast() {
    SshTunnelOptions o;
    // These short times keep the retry tests quick, although the texts they read still speak of 2
    // to 30 seconds.
    o.step = 5ms;
    o.poll = 10ms;
    // The observer records the status texts in order, and the tests read them by index.
    o.observe_detail = details.observer();
    return o;
  }
  std::vector<pid_t> pids() {
    // One id per start, oldest first. Before the first start the file is missing and the list is
    // empty.
    std::vector<pid_t> out;
    std::ifstream in(fake_dir / "pids");
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  std::vector<std::string> argv() {
    // Holds the arguments of the latest start, without the program name.
    std::vector<std::string> out;
    std::ifstream in(fake_dir / "argv");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  palimar::testing::TempHome home;
  palimar::testing::ScopedEnv env;
  Details details;
  Details other;  // a second tunnel's, kept here so it outlives every thread
  fs::path bin, fake_dir, key;
  // Declared last and so destroyed first, while the recorders, the environment and the home still
  // exist for its threads.
  Companion companion;
};

TEST_F(SshTunnel, SettingsAreRefusedWithThePageTexts) {
  const fs::path folder = home.path() / "keys";
  fs::create_directories(folder);
  // Host and user may not be blank, hold a space or begin with a dash, which ssh would read as an
  // option. The key has to be an existing file, so a folder and an empty path fail, and remote
  // port 0 is refused.
  const struct {
    const char* host;
    const char* user;
    std::string key;
    uint16_t remote_port;
    const char* error;
  } cases[] = {
      {"  ", "me", key.string(), 19000, "请先填写中转服务器地址"},
      {"h", " ", key.string(), 19000, "请先填写 SSH 用户名"},
      {"-oProxyCommand=x", "me", key.string(), 19000,
       "服务器地址只能包含字母、数字、点、横线、下划线和端口冒号"},
      {"a b", "me", key.string(), 19000,
       "服务器地址只能包含字母、数字、点、横线、下划线和端口冒号"},
      {"h", "me you", key.string(), 19000, "SSH 用户名只能包含字母、数字、点、横线和下划线"},
      {"h", "-l", key.string(), 19000, "SSH 用户名只能包含字母、数字、点、横线和下划线"},
      {"h", "me", (home.path() / "missing").string(), 19000, "SSH 私钥不存在，请检查路径"},
      {"h", "me", folder.string(), 19000, "SSH 私钥不存在，请检查路径"},
      {"h", "me", "", 19000, "SSH 私钥不存在，请检查路径"},
      {"h", "me", key.string(), 0, "端口不能为 0"},
  };
  for (const auto& c : cases) {
    // Each case starts again from the valid settings, so a value from the case before cannot cause
    // the error.
    store::Config cfg = config();
    cfg.relay_host = c.host;
    cfg.relay_user = c.user;
    cfg.relay_key = c.key;
    cfg.relay_remote_port = c.remote_port;
    Status s = companion.ssh_relay().start(cfg, fast());
    ASSERT_FALSE(s) << c.host << " " << c.user;
    EXPECT_EQ(s.error(), c.error) << c.host << " " << c.user;
  }
  EXPECT_FALSE(fs::exists(fake_dir / "pids")) << "nothing was started";

  // A key under "~" is expanded before the check.
  store::Config tilde = config();
  // This names the same file as key, which the fixture put directly in the home.
  tilde.relay_key = "~/id_test";
  mode("stay");
  EXPECT_TRUE(companion.ssh_relay().start(tilde, fast()));
}

TEST_F(SshTunnel, TheCommandLineNamesTheTargetAsAnUriAndQuotesTheKnownHostsFile) {
  // The target is the last argument. An IPv6 address goes into brackets, because its colons would
  // otherwise read as the start of a port.
  const struct {
    const char* host;
    const char* target;
  } targets[] = {{"relay.example", "ssh://u@relay.example"},
                 {"relay.example:2222", "ssh://u@relay.example:2222"},
                 {"fe80::1", "ssh://u@[fe80::1]"}};
  for (const auto& t : targets)
    EXPECT_EQ(ssh_relay_argv(t.host, "u", "/k", 1, 2, "/kh").back(), t.target) << t.host;
  const auto odd = ssh_relay_argv("h", "u", "/keys/100%/id", 1, 2, "/data dir/50%\"x\\");
  // Index 0 is the program name, so these positions are one higher than in the recorded list
  // below.
  EXPECT_EQ(odd[3], R"(UserKnownHostsFile="/data dir/50%%\"x\\")");
  EXPECT_EQ(odd[17], "/keys/100%%/id");

  mode("stay");
  ASSERT_TRUE(store::save_config(config()));
  ASSERT_TRUE(companion.ssh_relay().start(config(), fast()));
  // A running process may not have reached the line that writes argv, so both are awaited.
  ASSERT_TRUE(
      eventually([&] { return companion.ssh_relay().process_running() && !argv().empty(); }));
  const std::string known = (home.data_dir() / "ssh_known_hosts").string();
  // BatchMode keeps ssh from asking for a password that nobody could type, and
  // ExitOnForwardFailure ends ssh when the remote port is taken instead of keeping a connection
  // that forwards nothing. The forward binds the server's loopback, so 19000 is not opened to its
  // network. The "--" ends the options, so the target cannot be read as one.
  EXPECT_EQ(argv(), (std::vector<std::string>{"-N",
                                              "-o",
                                              "UserKnownHostsFile=\"" + known + "\"",
                                              "-o",
                                              "ExitOnForwardFailure=yes",
                                              "-o",
                                              "ServerAliveInterval=30",
                                              "-o",
                                              "ServerAliveCountMax=3",
                                              "-o",
                                              "ConnectTimeout=15",
                                              "-o",
                                              "BatchMode=yes",
                                              "-o",
                                              "StrictHostKeyChecking=accept-new",
                                              "-i",
                                              key.string(),
                                              "-R",
                                              "127.0.0.1:19000:127.0.0.1:8789",
                                              "--",
                                              "ssh://me.x@relay.example:2222"}));
  EXPECT_TRUE(fs::exists(known));
  const OrderedJson status = relay_status_now(companion);
  EXPECT_EQ(status["running"], true);
  // The host is reported as it was saved, blanks included, while the detail shows it trimmed.
  EXPECT_EQ(status["host"], " relay.example:2222 ");
  EXPECT_EQ(status["detail"], "已连接 me.x@relay.example:2222，远程 127.0.0.1:19000 → 本机 8789");

  // A new start leaves exactly one ssh: the new one.
  ASSERT_TRUE(companion.ssh_relay().start(config(), fast()));
  // Two recorded ids mean that the second fake has really run, so the first can be checked for
  // having ended.
  ASSERT_TRUE(
      eventually([&] { return pids().size() == 2 && companion.ssh_relay().process_running(); }));
  const auto started = pids();
  EXPECT_FALSE(alive(started[0]));
  EXPECT_TRUE(alive(started[1]));

  companion.ssh_relay().stop();
  // There is no polling here: ssh must be gone by the time stop returns.
  EXPECT_FALSE(alive(started[1]));
  EXPECT_EQ(relay_status_now(companion)["running"], false);
  EXPECT_EQ(relay_status_now(companion)["detail"], "已断开");
}

TEST_F(SshTunnel, AnSshThatEndsWithinItsFirstSecondsWaitsLongerEachTime) {
  mode("exit");
  ASSERT_TRUE(companion.ssh_relay().start(config(), fast()));
  // Ten texts are five rounds of two: connected, then the wait.
  const auto seen = details.wait_for(10);
  ASSERT_GE(seen.size(), 10u);
  const char* waits[] = {"2", "4", "8", "16", "30"};
  // Round i sits at 2i and 2i + 1, so the third wait, 8 seconds, is at index 5. The wait doubles
  // from 2 and is capped at 30, where 32 would come next.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(seen[2 * i].starts_with("已连接 me.x@relay.example:2222")) << seen[2 * i];
    EXPECT_EQ(seen[2 * i + 1], std::string("连接断开，") + waits[i] + " 秒后重试…");
  }
  const std::string log = read_or_empty(ssh_relay_log_path());
  EXPECT_NE(log.find("fake ssh says hello"), std::string::npos) << log;
  EXPECT_NE(log.find(" ssh me.x@relay.example:2222 =="), std::string::npos) << log;
  companion.ssh_relay().stop();
  ASSERT_TRUE(companion.ssh_relay().wait_for_threads(10s));

  // One that counts as having held the tunnel starts over at 2 seconds.
  SshTunnelOptions o = fast();
  // With no minimum even a run that ends at once counts as long enough, so the wait is reset each
  // round.
  o.min_uptime = 0ms;
  // A recorder of its own starts empty; in the first one the earlier texts would shift the
  // indexes.
  o.observe_detail = other.observer();
  ASSERT_TRUE(companion.ssh_relay().start(config(), o));
  const auto later = other.wait_for(6);
  ASSERT_GE(later.size(), 6u);
  for (size_t i : {1u, 3u, 5u}) EXPECT_EQ(later[i], "连接断开，2 秒后重试…");
}

TEST_F(SshTunnel, AMissingSshIsReportedAndRetried) {
  // The folder does not exist and the system folders are gone from PATH, so not even a real ssh is
  // found.
  env.set("PATH", (home.path() / "empty").string());
  ASSERT_TRUE(companion.ssh_relay().start(config(), fast()));
  const auto seen = details.wait_for(4);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[0].starts_with("ssh 启动失败：")) << seen[0];
  // A round here is a failed launch and a wait, so seen[2] is the second failure and the next wait
  // doubles just as it does for an ssh that exits.
  EXPECT_EQ(seen[1], "连接断开，2 秒后重试…");
  EXPECT_EQ(seen[3], "连接断开，4 秒后重试…");
}

TEST_F(SshTunnel, TheLogStaysBoundedAndGoesIntoTheDiagnostics) {
  mode("spam");
  ASSERT_TRUE(companion.ssh_relay().start(config(), fast()));
  // Eight texts are four rounds, and the output of a single one is already larger than the limit.
  details.wait_for(8);
  companion.ssh_relay().stop();
  ASSERT_TRUE(companion.ssh_relay().wait_for_threads(10s));
  // Measured after the threads have ended, so no late write can change the size. Older output goes
  // to the .1 file.
  const auto size = fs::file_size(ssh_relay_log_path());
  EXPECT_LE(size, 256u * 1024u);
  EXPECT_TRUE(fs::exists(ssh_relay_log_path().string() + ".1"));
  auto exported = app::export_diagnostics({});
  ASSERT_TRUE(exported) << exported.error();
  const std::string text = read_or_empty(*exported);
  EXPECT_NE(text.find("## SSH 中继（ssh-relay.log 末尾）"), std::string::npos);
}

TEST_F(SshTunnel, RestartAndTheOfficialSwitchOffStopTheTunnel) {
  store::Config c = config();
  // A disabled relay is no error for restart, which answers with a stopped status.
  c.relay_enabled = false;
  ASSERT_TRUE(store::save_config(c));
  auto off = relay_restart_command(companion);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["running"], false);
  EXPECT_EQ((*off)["detail"], "已断开");

  mode("stay");
  c.relay_enabled = true;
  ASSERT_TRUE(store::save_config(c));
  ASSERT_TRUE(companion.ssh_relay().start(c, fast()));
  ASSERT_TRUE(eventually([this] { return companion.ssh_relay().process_running(); }));
  // The tunnel started above is still running. Restart fails over the blank host, yet the old ssh
  // has to be gone too, because its settings no longer apply.
  c.relay_host = "";
  ASSERT_TRUE(store::save_config(c));
  auto refused = relay_restart_command(companion);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请先填写中转服务器地址");
  EXPECT_FALSE(companion.ssh_relay().process_running());
  EXPECT_EQ(relay_status_now(companion)["detail"], "已断开");

  // Valid settings and a running tunnel again, so that the switch-off has something to stop and to
  // clear.
  c = config();
  ASSERT_TRUE(store::save_config(c));
  ASSERT_TRUE(companion.ssh_relay().start(c, fast()));
  ASSERT_TRUE(eventually([this] { return companion.ssh_relay().process_running(); }));
  auto disabled = official_relay_disable(companion);
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_EQ((*disabled)["running"], false);
  EXPECT_EQ((*disabled)["enabled"], false);
  EXPECT_EQ((*disabled)["official"], false);
  EXPECT_EQ((*disabled)["detail"], "已断开");
  // The switch-off also reaches the disk: the host is emptied and the remote port reads 19000.
  EXPECT_EQ(store::load_config().relay_host, "");
  EXPECT_EQ(store::load_config().relay_remote_port, 19000);
}

// Binding port 0 lets the system choose, and the acceptor closes on return so that the caller can
// bind the port. It is free at that moment, not reserved.
uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool run_ok(const std::vector<std::string>& argv) {
  platform::ProcessOptions o;
  o.argv = argv;
  o.timeout = 30s;
  auto r = platform::run_process(o);
  return r && r->exit_code == 0;
}

TEST_F(SshTunnel, ARealSshdForwardsItsLoopbackPortToTheCompanion) {
  if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh") ||
      !fs::exists("/usr/bin/ssh-keygen"))
    GTEST_SKIP() << "openssh-server (sshd) or the openssh client is not installed";
  // Takes the fixture's bin folder off PATH, so the real ssh is found.
  env.set("PATH", "/usr/bin:/bin");
  const fs::path dir = home.path() / "sshd";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_TRUE(
      run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host_key").string()}));
  ASSERT_TRUE(
      run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "user_key").string()}));
  // The public key made above becomes the whole list of accepted keys.
  fs::copy_file(dir / "user_key.pub", dir / "authorized_keys");
  const uint16_t sshd_port = free_port();
  // The login uses the account the test runs under, because an sshd without root cannot switch to
  // another one.
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  // StrictModes is off because sshd would otherwise refuse a key file below folders with loose
  // permissions, which a temporary folder may have. Password logins are off, so the key is what
  // gets the tunnel in.
  palimar::testing::write_text(
      dir / "sshd_config",
      // Paths quoted: the temp folder's may hold a space.
      "Port " + std::to_string(sshd_port) + "\nListenAddress 127.0.0.1\nHostKey \"" +
          (dir / "host_key").string() + "\"\nPidFile \"" + (dir / "sshd.pid").string() +
          "\"\nAuthorizedKeysFile \"" + (dir / "authorized_keys").string() + "\"" +
          "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
          "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nAllowTcpForwarding yes\n"
          "PermitRootLogin prohibit-password\nLogLevel ERROR\n");
  // Run as root, sshd insists on its privilege-separation folder, which Debian makes only
  // when the service starts; the folder is empty and shared by every sshd.
  if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
    // Errors are dropped here; an sshd that cannot start without the folder shows up in the wait
    // for its port below.
    std::error_code ec;
    fs::create_directory("/run/sshd", ec);
    fs::permissions("/run/sshd",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  platform::ChildOptions sshd_options;
  // -D keeps sshd in the foreground, so the child held here is sshd itself and not a parent that
  // has already left. -e sends its log to the error output.
  sshd_options.argv = {"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()};
  auto sshd = platform::ChildProcess::start(sshd_options);
  ASSERT_TRUE(sshd) << sshd.error();
  // Wait until it listens.
  ASSERT_TRUE(eventually([&] {
    // Each try gets a new socket, so a failed connect leaves nothing behind for the next.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), sshd_port}, ec);
    return !ec;
  })) << "sshd did not come up";

  // Port 0 lets the system pick the companion's port. The server has to listen before the tunnel
  // starts, because the config below names no local port.
  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  // Both ends are on this machine, so the remote side needs a port of its own beside those of sshd
  // and the companion.
  const uint16_t remote_port = free_port();
  store::Config c = store::load_config();
  c.relay_enabled = true;
  c.relay_host = "127.0.0.1:" + std::to_string(sshd_port);
  c.relay_user = me->pw_name;
  c.relay_key = (dir / "user_key").string();
  c.relay_remote_port = remote_port;
  ASSERT_TRUE(store::save_config(c));
  SshTunnelOptions o;
  o.poll = 100ms;
  o.step = 100ms;
  ASSERT_TRUE(companion.ssh_relay().start(c, o));

  // The request goes to the remote port, so an answer with the companion's name has come through
  // sshd and the tunnel. No proxy may step in between, and the limit of two seconds per try keeps
  // one stuck request from using up the whole wait.
  auto health = [&] {
    net::HttpClientOptions h;
    h.plain_http = net::PlainHttp::kLoopback;
    h.no_proxy = true;
    h.total_timeout = 2s;
    net::HttpRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(remote_port) + "/companion/v1/health";
    auto answer = net::http_fetch(h, r);
    return answer && answer->status == 200 &&
           answer->body.find("palimar-companion") != std::string::npos;
  };
  EXPECT_TRUE(eventually(health, 30s))
      << "no answer through the tunnel; ssh said: " << read_or_empty(ssh_relay_log_path());
  EXPECT_GT(fs::file_size(ssh_known_hosts_path()), 0u) << "the host key was recorded";
  EXPECT_EQ(relay_status_now(companion)["running"], true);

  companion.ssh_relay().stop();
  // sshd may close the forwarded port a moment after its client is gone, so the loss of the answer
  // is polled for as well.
  EXPECT_TRUE(eventually([&] { return !health(); }));
}

}  // namespace
}  // namespace palimar::companion

namespace palimar::companion {
namespace {

TEST(OfficialRelay, ASwitchOffThatCannotSaveSaysSoAndLeavesTheTunnelStopped) {
  palimar::testing::TempHome home;  // no data folder: config.json cannot be written
  Companion companion;
  auto r = official_relay_disable(companion);
  ASSERT_FALSE(r);
  // A search that starts at 0 and may not go further is a prefix test, so the reason after the
  // colon may vary.
  EXPECT_EQ(r.error().rfind("保存配置失败：", 0), 0u) << r.error();
  // The failed save does not undo the stop, and the status reads as disconnected all the same.
  EXPECT_FALSE(companion.ssh_relay().process_running());
  EXPECT_EQ(relay_status_now(companion)["detail"], "已断开");
}

}  // namespace
}  // namespace palimar::companion

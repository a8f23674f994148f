/*
 * Drives the companion's request routing with a fake desktop behind it, then the rules around it:
 * which files a phone may name, how network addresses are ranked, and how the change feed waits.
 * The routing tests go through call, which builds a companion, passes one request with chosen
 * scopes and decrypts the reply. That companion lives for one call, so files in the temporary home
 * carry state between calls and have to be written first. A 500 with the not-ready text often
 * means success: the request passed the checks and reached an operation the desktop lacks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companion/addresses.h"
#include "companion/companion.h"
#include "companion/device_store.h"
#include "companion/server.h"
#include "companion_fixture.h"
#include "platform/process.h"
#include "store/ledger.h"
#include "support/temp_home.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;
using testing::CapturingWriter;
using testing::reply_text;

// The body is already decrypted and parsed; the headers are checked inside call and not kept.
struct Answer {
  uint16_t status;
  Json body;
};

// Against a desktop that has linked nothing unless the test brings its own.
Answer call(const std::string& method, const std::string& route, std::vector<std::string> scopes,
            const Json& body = Json::object(), CompanionDelegate* desktop = nullptr) {
  // The secret has 32 bytes, the key length AES-256 needs, and the same secret decrypts the reply
  // below.
  DeviceAuth auth{"0123456789abcdef", std::move(scopes), std::string(32, 'k'), "n"};
  net::IncomingRequest request;
  request.method = method;
  CapturingWriter writer;
  testing::UnlinkedDesktop unlinked;
  Companion companion;
  route_companion_api(companion, desktop ? *desktop : unlinked, writer, request,
                      "/companion/v1/" + route, auth, body);
  // One request must start one response, refusals included, and a refusal is encrypted like any
  // other reply.
  EXPECT_EQ(writer.starts, 1) << route;
  EXPECT_EQ(writer.headers["x-pm-res-enc"], "aes-gcm-256") << route;
  return {writer.status, Json::parse(reply_text(writer, auth.secret))};
}

// Each row pairs a route with the scope it needs and the refusal for lacking it. The other three
// scopes together are not enough, an empty list is not enough, and either the scope itself or
// "all" lifts the refusal.
TEST(CompanionRouter, EveryScopeIsRefusedWithItsTextBeforeAnyParameterIsRead) {
  palimar::testing::TempHome home;
  struct Row {
    const char* method;
    const char* route;
    const char* scope;
    const char* refusal;
  } rows[] = {
      {"GET", "snapshot", "read", "device is read-only"},
      {"GET", "events", "read", "device is read-only"},
      {"POST", "run", "run", "device cannot run todos"},
      {"POST", "proposal", "manage", "device cannot approve commits"},
      {"POST", "capture", "capture", "device cannot capture"},
      {"POST", "todo/status", "capture", "device cannot edit todos"},
      {"POST", "entry/restore", "capture", "device cannot edit entries"},
      {"POST", "attachment/add", "capture", "device cannot attach files"},
      {"POST", "chat/send", "run", "device cannot start agents"},
      {"POST", "chat/stop", "run", "device cannot stop agents"},
      {"POST", "chat/model", "run", "device cannot switch models"},
      {"POST", "file/open", "run", "device cannot open files"},
      {"POST", "upload", "run", "device cannot upload"},
      {"POST", "skill/save", "manage", "device cannot manage skills"},
      {"POST", "persona/save", "manage", "device cannot manage personas"},
      {"POST", "device/revoke", "manage", "device cannot manage itself"},
  };
  // Each element leaves out one scope, in the order read, capture, run, manage. The indexes in the
  // lambda below depend on that order.
  const std::vector<std::string> all_but[] = {{"capture", "run", "manage"},
                                              {"read", "run", "manage"},
                                              {"read", "capture", "manage"},
                                              {"read", "capture", "run"}};
  auto without = [&](std::string_view scope) {
    if (scope == "read") return all_but[0];
    if (scope == "capture") return all_but[1];
    if (scope == "run") return all_but[2];
    return all_but[3];
  };
  for (const Row& r : rows) {
    // An invalid body does not matter: the scope is tested first.
    Answer refused = call(r.method, r.route, without(r.scope), Json{{"todo_id", 5}});
    EXPECT_EQ(refused.status, 403) << r.route;
    EXPECT_EQ(refused.body, (Json{{"error", r.refusal}})) << r.route;
    // No scopes at all is no access, not every access.
    EXPECT_EQ(call(r.method, r.route, {}).body, (Json{{"error", r.refusal}})) << r.route;
    // Only the refusal text is ruled out: with the scope granted the call may still fail over its
    // parameters, since the body is an empty object.
    for (const auto& granted : {std::vector<std::string>{"all"}, std::vector<std::string>{r.scope}})
      EXPECT_NE(call(r.method, r.route, granted).body, (Json{{"error", r.refusal}})) << r.route;
  }
}

TEST(CompanionRouter, UnknownRoutesParametersAndNotReadyOperations) {
  palimar::testing::TempHome home;
  const std::vector<std::string> all{"all"};
  struct Case {
    const char* method;
    const char* route;
    Json body;
    uint16_t status;
    Json reply;
  } cases[] = {
      {"GET", "run", Json::object(), 404,
       Json{{"error", "not found"}, {"path", "/companion/v1/run"}}},
      {"POST", "snapshot", Json::object(), 404,
       Json{{"error", "not found"}, {"path", "/companion/v1/snapshot"}}},
      {"GET", "snapshot/", Json::object(), 404,
       Json{{"error", "not found"}, {"path", "/companion/v1/snapshot/"}}},
      {"POST", "run", Json{{"todo_id", 5}, {"todoId", "t"}}, 400,
       Json{{"error", "todo_id is required"}}},
      {"POST", "run", Json{{"todo_id", "  "}}, 400, Json{{"error", "todo_id is required"}}},
      {"POST", "run", Json{{"todo_id", " t1 "}}, 500, Json{{"error", "该功能尚未就绪：run_todo"}}},
      {"POST", "todo/status", Json{{"todo_id", "t"}, {"status", "DONE"}}, 400,
       Json{{"error", "invalid status"}}},
      {"POST", "proposal", Json{{"proposal_id", "p"}, {"action", "Approve"}}, 400,
       Json{{"error", "invalid action"}}},
      {"POST", "chat/send", Json{{"text", "hi"}}, 403,
       Json{{"error", "工作目录不是已登记的项目："}}},
      {"POST", "search", Json{{"query", "x"}}, 500,
       Json{{"error", "该功能尚未就绪：search_workspace"}}},
      {"POST", "device/revoke", Json::object(), 400, Json{{"error", "设备不存在"}}},
      {"GET", "snapshot", Json::object(), 500, Json{{"error", "该功能尚未就绪：build_snapshot"}}},
  };
  for (const auto& c : cases) {
    Answer a = call(c.method, c.route, all, c.body);
    EXPECT_EQ(a.status, c.status) << c.route << " " << c.body.dump();
    EXPECT_EQ(a.body, c.reply) << c.route;
  }
}

TEST(CompanionRouter, PhoneNamedPathsAndRestoredEntries) {
  palimar::testing::TempHome home;
  const fs::path data = home.data_dir();
  {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // call reads the ledger.
    std::ofstream(data / "ledger.jsonl")
        << R"({"id":"e-old","kind":"todo","timestamp":"2026-01-02T03:04:05+08:00","project":"p","content":"x"})"
        << "\n";
  }
  const std::vector<std::string> all{"all"};
  Answer outside = call("POST", "capture", all,
                        Json{{"content", "c"}, {"attachments", Json::array({"/etc/passwd"})}});
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, (Json{{"error", "附件不在允许的目录里：/etc/passwd"}}));
  Answer keep = call("POST", "attachment/update", all,
                     Json{{"entryId", "e-old"}, {"keep", Json::array({"/etc/shadow"})}});
  EXPECT_EQ(keep.status, 403);
  EXPECT_EQ(keep.body, (Json{{"error", "附件不在允许的目录里：/etc/shadow"}}));
  // An empty keep list names no file, so the same route gets past the path check and reaches the
  // desktop.
  EXPECT_EQ(
      call("POST", "attachment/update", all, Json{{"entryId", "e-old"}, {"keep", Json::array()}})
          .status,
      500);
  // Added files come as objects with a path, and that path is checked like the plain strings in
  // keep.
  Answer add = call("POST", "attachment/update", all,
                    Json{{"entryId", "e"}, {"add", Json::array({Json{{"path", "/etc/hosts"}}})}});
  EXPECT_EQ(add.status, 403);
  // The key lies inside the temporary home but in no permitted folder, so being under the home is
  // not enough.
  const fs::path key = home.path() / ".ssh" / "id_rsa";
  fs::create_directories(key.parent_path());
  std::ofstream(key) << "KEY";
  const Json planted = Json::array({Json{{"name", "id_rsa"}, {"path", key.string()}}});
  struct Restore {
    Json entry;
    uint16_t status;
  } restores[] = {
      {Json{{"id", "e-new"}, {"kind", "todo"}}, 500},
      {Json{{"entry", Json{{"id", "e-new2"}, {"kind", "quick_note"}}}}, 500},
      {Json{{"id", "e-new3"}, {"kind", "commit"}}, 403},
      {Json{{"id", "e-new4"}, {"kind", "agent_record"}}, 403},
      {Json{{"id", "e-old"}, {"kind", "todo"}}, 403},
      {Json{{"id", "e-new5"}, {"kind", "todo"}, {"attachments", planted}}, 403},
  };
  for (const auto& r : restores)
    EXPECT_EQ(call("POST", "entry/restore", all, r.entry).status, r.status) << r.entry.dump();

  // A path that the system would cut at its NUL is not the file it names.
  const fs::path inbox = ensure_inbox_dir();
  // The file has to exist for this check: a C string ends at the NUL, so the system would find
  // a.txt and take the whole name for it.
  std::ofstream(inbox / "a.txt") << "a";
  // The NUL is added as a counted string, because one inside a literal would end the text there.
  const std::string cut = (inbox / "a.txt").string() + std::string(1, '\0') + "/../../.ssh/id_rsa";
  for (const char* route : {"file/get", "file/prepare", "file/open"})
    EXPECT_EQ(call("POST", route, all, Json{{"path", cut}}).body,
              (Json{{"error", "文件不存在或不在允许目录"}}))
        << route;
  EXPECT_EQ(
      call("POST", "capture", all, Json{{"content", "c"}, {"attachments", Json::array({cut})}})
          .status,
      403);
}

TEST(CompanionRouter, AnAgentStartedByThePhoneRunsOnlyInARegisteredProject) {
  palimar::testing::TempHome home;
  const fs::path project = home.path() / "shop";
  fs::create_directories(project / "sub");
  fs::create_directories(home.path() / "elsewhere");
  {
    std::ofstream(home.data_dir() / "projects.json")
        << R"([{"id":"p1","name":"Shop","path":")" << project.string()
        << R"(","addedAt":"2026-01-02T03:04:05+08:00"}])";
  }
  const std::vector<std::string> all{"all"};
  // This begins with the project's path but resolves to a sibling folder that exists, so neither a
  // prefix comparison nor an existence check would refuse it.
  const std::string escape = (project / ".." / "elsewhere").string();
  for (const char* route : {"chat/send", "chat/models", "chat/model"}) {
    for (const std::string& cwd :
         {std::string("/"), std::string(""), escape, (home.path() / "missing").string()}) {
      // The reply repeats the directory as it was sent, so the empty one leaves nothing after the
      // colon.
      Answer a = call("POST", route, all, Json{{"agentId", "codex"}, {"cwd", cwd}, {"text", "x"}});
      EXPECT_EQ(a.status, 403) << route << " " << cwd;
      EXPECT_EQ(a.body, (Json{{"error", "工作目录不是已登记的项目：" + cwd}})) << route;
    }
    // A subfolder counts as part of its project. Only 403 is ruled out, because the desktop behind
    // the check is unlinked and the call may still fail there.
    for (const fs::path& inside : {project, project / "sub"}) {
      Answer a = call("POST", route, all,
                      Json{{"agentId", "codex"}, {"cwd", inside.string()}, {"text", "x"}});
      EXPECT_NE(a.status, 403) << route << " " << inside << " " << a.body.dump();
    }
  }
}

// A stand-in operation whose answer holds text that is not UTF-8.
TEST(CompanionRouter, AnAnswerWithInvalidUtf8IsStillSentWhole) {
  palimar::testing::TempHome home;
  // Overriding one operation is enough; the others keep their unlinked answers.
  struct BadText final : testing::UnlinkedDesktop {
    Reply search_workspace(const std::string&, std::optional<uint64_t>) override {
      return OrderedJson{{"text", std::string("bad \xff\xfe end")}};
    }
  } desktop;
  Answer a = call("POST", "search", {"all"}, Json{{"query", "x"}}, &desktop);
  EXPECT_EQ(a.status, 200);
  // Each of the two bad bytes becomes its own U+FFFD, which takes three bytes in UTF-8, so the
  // text grows from 10 bytes to 14 and the words around it stay.
  EXPECT_EQ(a.body["text"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// Two questions are told apart: is_allowed_file wants an existing file, not a folder, in a
// permitted place, while in_allowed_folder asks about the place alone.
TEST(CompanionAllowedFiles, Table) {
  palimar::testing::TempHome home;
  palimar::testing::TempDir outside;
  Companion companion;
  const fs::path data = home.data_dir();
  const fs::path inbox = ensure_inbox_dir();
  const fs::path project = home.path() / "shop";
  fs::create_directories(project / "src");
  fs::create_directories(data / "agents");
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  touch(inbox / "photo.jpg");
  touch(outside.path() / "secret.txt");
  // Inside the data folder the name decides: the ledger, its .1 file and the agents folder are
  // open, config.json and companion.json are not.
  touch(data / "config.json");
  touch(data / "companion.json");
  touch(data / "ledger.jsonl.1");
  touch(data / "ledger.jsonl");
  touch(data / "agents" / "a.md");
  touch(project / "src" / "main.cpp");
  // The link sits in the inbox but points outside, so it has to be judged by its target.
  fs::create_symlink(outside.path() / "secret.txt", inbox / "link.txt");
  {
    // Registering the project is what opens its folder to the phone.
    std::ofstream(data / "projects.json")
        << R"([{"id":"p1","name":"Shop","path":")" << project.string()
        << R"(","addedAt":"2026-01-02T03:04:05+08:00"}])";
  }
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {inbox / "photo.jpg", true},
      {inbox / ".." / "config.json", false},
      {inbox / "link.txt", false},
      {inbox, false},
      {data / "config.json", false},
      {data / "companion.json", false},
      {data / "ledger.jsonl", true},
      {data / "ledger.jsonl.1", true},
      {data / "agents" / "a.md", true},
      {project / "src" / "main.cpp", true},
      {project / "src" / ".." / ".." / "shop" / "src" / "main.cpp", true},
      {outside.path() / "secret.txt", false},
      {inbox / "missing.txt", false},
  };
  // A path is judged by where it ends up, not by its spelling: inbox/../config.json leaves the
  // inbox and is refused, while the detour through two ".." steps returns to shop and is accepted.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_file(c.path), c.allowed) << c.path;
  // Where a capture may name a file that is not (or no longer) there.
  EXPECT_TRUE(in_allowed_folder(inbox / "missing.txt"));
  // Neither "gone" nor the file in it exists, so resolving has to cope with more than one missing
  // part.
  EXPECT_TRUE(in_allowed_folder(project / "gone" / "x.txt"));
  EXPECT_FALSE(in_allowed_folder(inbox / "link.txt"));
  EXPECT_FALSE(in_allowed_folder(data / "config.json"));
  EXPECT_FALSE(in_allowed_folder(outside.path() / "missing.txt"));
}

TEST(CompanionAddresses, ClassesOrderAndPairingUrls) {
  palimar::testing::TempHome home;
  const struct {
    const char* name;
    uint32_t ip;
    std::optional<int> cls;
  } classes[] = {
      {"eth0", 0xC0A80102, 0},
      {"eth0", 0x0A000001, 1},
      {"eth0", 0xAC100001, 2},
      {"eth0", 0xAC200001, 5},
      {"eth0", 0x7F000001, std::nullopt},
      {"eth0", 0xA9FE0101, std::nullopt},
      {"eth0", 0xC6120001, std::nullopt},
      {"docker0", 0xAC110001, 9},
      {"tailscale0", 0x64400001, 9},
      {"wg0", 0xC0A80201, 9},
      {"veth12ab", 0x0A000002, 9},
      {"br-1f2e", 0x0A000003, 9},
      {"wlan0", 0xC0A80003, 0},
  };
  for (const auto& c : classes) EXPECT_EQ(address_class(c.name, c.ip), c.cls) << c.name;

  CompanionOptions options;
  options.list_interfaces = [] {
    return std::optional<std::vector<InterfaceAddress>>({{"docker0", 0xAC110001},
                                                         {"eth1", 0x0A000005},
                                                         {"wlan0", 0xC0A80107},
                                                         {"eth2", 0xC0A80107},
                                                         {"lo", 0x7F000001}});
  };
  Companion companion(options);
  ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
  const CompanionStatus status = companion_urls(companion);
  const std::string port = std::to_string(status.port);
  // Loopback leads although its interface has no class; the rest follow by class 0, 1 and 9.
  EXPECT_EQ(status.urls,
            (std::vector<std::string>{"http://127.0.0.1:" + port, "http://192.168.1.7:" + port,
                                      "http://10.0.0.5:" + port, "http://172.17.0.1:" + port}));
  EXPECT_EQ(pairing_urls(companion, "LAN ").size(), 3u);
  EXPECT_TRUE(pairing_urls(companion, "public").empty());
  EXPECT_EQ(pairing_url_error("remote"),
            "公共中继还没有可用地址：请确认伴侣已启动并已连接公共中继，再生成公网二维码");
  companion.server().stop();
  // A stopped server has no port to offer, so even the loopback address is gone.
  EXPECT_TRUE(companion_urls(companion).urls.empty());
}

}  // namespace
}  // namespace palimar::companion

namespace palimar::companion {
namespace {

TEST(CompanionFeed, EightWaitADifferentRevisionAnswersAtOnceAndANinthIsTurnedAway) {
  Companion companion;
  // The checks below compare with this value, so nothing else in the process may change the
  // counter meanwhile.
  const std::string now = std::to_string(store::change_counter());
  // None of these is a readable revision: a trailing letter, a minus sign, a lone plus, nothing at
  // all, and a number too large for 64 bits. Each is answered as changed instead of being held.
  for (const char* at_once : {"7x", "-1", "+", "", "99999999999999999999999"}) {
    const OrderedJson r = companion.server().serve_change_feed(std::string_view(at_once));
    EXPECT_EQ(r["changed"], true) << at_once;
  }
  std::vector<std::thread> waiters;
  // Sized in advance, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<OrderedJson> answers(8);
  // The index is captured by value, because the loop variable may have moved on before a thread
  // runs. The plus before the number is accepted as part of it.
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back(
        [&, i] { answers[i] = companion.server().serve_change_feed(std::string_view("+" + now)); });
  // Polls up to 500 times at 10 ms, about five seconds, because the ninth call means something
  // only once all eight places are taken.
  for (int i = 0; i < 500 && companion.server().feed_waiters() < 8; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(companion.server().feed_waiters(), 8u);
  const OrderedJson busy = companion.server().serve_change_feed(std::string_view(now));
  EXPECT_EQ(busy.dump(), R"({"busy":true,"changed":false,"revision":)" + now + "}");
  // One bump releases all eight, so the joins return and each answer carries the old revision plus
  // one.
  store::bump_change_counter();
  for (auto& t : waiters) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a["changed"], true);
    EXPECT_EQ(a["revision"], std::stoull(now) + 1);
  }
  // Nothing changes: the answer comes after the ten seconds with the same revision.
  const std::string later = std::to_string(store::change_counter());
  const auto started = std::chrono::steady_clock::now();
  const OrderedJson quiet = companion.server().serve_change_feed(std::string_view(later));
  // The bound leaves 100 ms of slack below the full wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9900));
  EXPECT_EQ(quiet.dump(), R"({"changed":false,"revision":)" + later + "}");
}

}  // namespace
}  // namespace palimar::companion

namespace palimar::companion {
namespace {

// The system's own interface list, in a network namespace of this test's own with two
// virtual interfaces: a home-range address and a container bridge's.
TEST(CompanionAddresses, TheSystemListInANetworkNamespace) {
  Companion companion;
  // The test runs in two processes: the parent starts this same binary in a new network namespace,
  // and the variable tells the child to make the real checks and return.
  if (std::getenv("PALIMAR_NETNS_CHILD")) {
    palimar::testing::TempHome home;
    home.data_dir();
    auto list = companion.list_interface_addresses();
    ASSERT_TRUE(list);
    ASSERT_TRUE(companion.server().start(0, false, std::make_shared<testing::UnlinkedDesktop>()));
    const CompanionStatus status = companion_urls(companion);
    companion.server().stop();
    const std::string port = std::to_string(status.port);
    // The 192.168 address comes before the one on docker9, whose interface name ranks it last.
    EXPECT_EQ(status.urls,
              (std::vector<std::string>{"http://127.0.0.1:" + port, "http://192.168.77.1:" + port,
                                        "http://10.9.0.1:" + port}));
    return;
  }
  if (::geteuid() != 0 || !platform::find_executable("unshare") || !platform::find_executable("ip"))
    GTEST_SKIP() << "root, unshare and ip are needed";
  platform::ProcessOptions o;
  // sh -c takes the argument after the script as $0, here the path of the running test binary, so
  // exec replaces the shell with the test and its exit code comes straight back. The filter limits
  // the child to this one test.
  o.argv = {"unshare",
            "--net",
            "sh",
            "-c",
            "ip link set lo up && ip link add docker9 type veth peer name docker9p && "
            "ip addr add 10.9.0.1/24 dev docker9 && ip link set docker9 up && "
            "ip link add eth7 type veth peer name eth7p && ip addr add 192.168.77.1/24 dev eth7 && "
            "ip link set eth7 up && exec \"$0\" "
            "--gtest_filter=CompanionAddresses.TheSystemListInANetworkNamespace",
            std::filesystem::read_symlink("/proc/self/exe").string()};
  o.env = {{"PALIMAR_NETNS_CHILD", "1"}};
  o.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(o);
  ASSERT_TRUE(r) << r.error();
  // Root in a container can still be denied, and a kernel may lack veth devices; either message
  // turns the failure into a skip.
  if (r->exit_code != 0 && (r->err.find("Operation not permitted") != std::string::npos ||
                            r->err.find("Unknown device type") != std::string::npos))
    GTEST_SKIP() << r->err;
  EXPECT_TRUE(r->succeeded()) << r->out << r->err;
}

}  // namespace
}  // namespace palimar::companion

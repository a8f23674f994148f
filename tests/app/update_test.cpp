// The self-update against loopback HTTPS stand-ins for the official server and GitHub,
// both signed by a CA made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/update_check.h"
#include "app/update_handover.h"
#include "app/update_install.h"
#include "app/update_state.h"
#include "common/base64.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "store/paths.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"

namespace palimar::app {
namespace {

namespace fs = std::filesystem;
using palimar::testing::ServedAnswer;
using palimar::testing::ServedRequest;
using palimar::testing::TestCa;
using palimar::testing::TestHttpServer;

// The name is both the `asset` field of the served manifest and the last segment of the download
// path, and it is also the file name expected in the update folder. The suffix matters: a manifest
// naming `palimar-x64-setup.exe` is refused further down.
constexpr const char* kAsset = "palimar-0.14.0-x86_64-linux";

ServedAnswer json_answer(const Json& j, unsigned status = 200) {
  ServedAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = j.dump();
  return a;
}

ServedAnswer bytes_answer(std::string body, unsigned status = 200) {
  ServedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Answers by request target; anything else is a 404.
class Routes {
 public:
  // Replaces an earlier answer for the same target, so a test can let the check succeed against
  // one answer and then swap in a different download. The lock is needed because the server
  // answers while the test's own thread is blocked in the update call.
  void set(const std::string& target, ServedAnswer answer) {
    std::lock_guard lock(m_);
    answers_[target] = std::move(answer);
  }
  void clear() {
    std::lock_guard lock(m_);
    answers_.clear();
  }
  // The handler captures `this`, so the Routes object has to outlive the server it is given to. It
  // returns a copy of the answer and drops the lock on return. A `raw` callback in that answer is
  // therefore not run under the lock, and one that blocks does not stop `set` or other requests.
  TestHttpServer::Handler handler() {
    return [this](const ServedRequest& r) {
      std::lock_guard lock(m_);
      auto it = answers_.find(r.target);
      return it == answers_.end() ? bytes_answer("not here", 404) : it->second;
    };
  }

 private:
  std::mutex m_;
  std::map<std::string, ServedAnswer> answers_;
};

// Gives each test its own home, state, certificate authority and two HTTPS servers. The usual path
// is `serve_official`, then `check_app_update`, which leaves an offer in `state_`, then
// `install_app_update` with the same URL and digest.
class UpdateTest : public ::testing::Test {
 protected:
  // Built afresh from the members on each call, so a test that moves `program_` must do so before
  // calling this. The relay URL carries a `/relay/` path although the manifest is served under
  // `/app/` at the bare origin, which also exercises dropping that path. The official root is
  // passed as base64 of the PEM, the GitHub one as plain PEM.
  UpdateSources sources() const {
    UpdateSources s;
    s.official_relay_url = official_.origin() + "/relay/";
    s.official_download_page = "https://palimar.example/download";
    s.official_root_certificate = common::base64_encode(ca_.cert_pem());
    s.github_api_origin = github_.origin();
    s.github_web_origin = github_.origin();
    s.github_trust_pem = ca_.cert_pem();
    s.release_repository = "ostrand/palimar";
    s.update_dir = home_.path() / "update";
    s.program = program_;
    s.check_timeout = std::chrono::seconds(10);
    s.download_timeout = std::chrono::seconds(20);
    return s;
  }

  // The digest is taken as given and not computed from `body`, so a test can publish one that does
  // not match the bytes it serves.
  void serve_official(const std::string& body, const std::string& digest) {
    official_routes_.set(
        "/app/latest-linux.json",
        json_answer(
            {{"version", "v0.14.0"}, {"asset", kAsset}, {"notes", "fixes"}, {"sha256", digest}}));
    official_routes_.set(std::string("/app/") + kAsset, bytes_answer(body));
  }

  std::string official_asset_url() const { return official_.url(std::string("/app/") + kAsset); }

  // The mode is set after the write and replaces the permission bits outright, so the umask has no
  // say in the result. Later comparisons with 0751 depend on that.
  void write_program(const std::string& text, fs::perms mode) {
    fs::create_directories(program_.parent_path());
    palimar::testing::write_text(program_, text);
    fs::permissions(program_, mode);
  }

  palimar::testing::TempHome home_;
  UpdateState state_;
  TestCa ca_;
  // Declared before the servers because their handlers point into these objects. Members are
  // destroyed in reverse order, so the servers go first.
  Routes official_routes_, github_routes_;
  TestHttpServer official_{official_routes_.handler(), ca_.issue_server_identity()};
  TestHttpServer github_{github_routes_.handler(), ca_.issue_server_identity()};
  // Needs `home_` to be constructed already, so it must stay below it. Tests may reassign it
  // before they call `write_program` and `sources()`.
  fs::path program_ = home_.path() / "apps" / "palimar";
};

TEST_F(UpdateTest, TheOfficialManifestGivesTheUpdateInfo) {
  const std::string digest = common::sha256_hex("x");
  // Each field is untidy on purpose. ` vV0.14.0 ` must come out as `v0.14.0`, the asset name and
  // digest lose their blanks, and the notes array keeps its strings, joined by a newline, while
  // the number 2 is dropped.
  official_routes_.set("/app/latest-linux.json",
                       json_answer({{"version", " vV0.14.0 "},
                                    {"asset", std::string(" ") + kAsset + " "},
                                    {"notes", Json::array({"one", 2, "two"})},
                                    {"publishedAt", "2026-12-01T00:00:00Z"},
                                    {"sha256", " " + digest + " "}}));
  auto info = check_app_update(state_, sources());
  ASSERT_TRUE(info) << info.error();
  // Comparing the dumped text rather than the fields also pins the order of the keys.
  EXPECT_EQ(info->to_json().dump(), OrderedJson({{"current", "0.13.6"},
                                                 {"latest", "v0.14.0"},
                                                 {"hasUpdate", true},
                                                 {"url", "https://palimar.example/download"},
                                                 {"notes", "one\ntwo"},
                                                 {"publishedAt", "2026-12-01T00:00:00Z"},
                                                 {"assetUrl", official_asset_url()},
                                                 {"sha256", digest},
                                                 {"assetName", kAsset}})
                                        .dump());
  auto served = official_.requests();
  // One request in total: a good official manifest is enough, and GitHub is not asked.
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(served[0].header("User-Agent"), "Palimar/0.13.6");
  EXPECT_TRUE(github_.requests().empty());
  // The check also records its result in the state, and a later install is compared with that
  // record.
  ASSERT_TRUE(state_.last_offer());
  EXPECT_EQ(state_.last_offer()->asset_url, official_asset_url());
}

TEST_F(UpdateTest, TheOfficialFailuresFallBackToGitHubAndBothAreNamed) {
  // `github_routes_` starts empty, so GitHub answers 404 and each combined error ends in the same
  // text.
  const std::string gh_tail =
      "；GitHub 备用源也不可用：GitHub 返回 404（可能是还没有 Release，或网络不可达）";
  struct Case {
    const char* what;
    // `nullopt` means that no route is set, so the server's own 404 is what the check sees.
    std::optional<ServedAnswer> manifest;
    std::string error_start;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "更新服务器返回 HTTP 404"},
      {"not json", bytes_answer("{oops"), "解析更新清单失败："},
      {"no version", json_answer({{"asset", kAsset}}), "更新清单缺少版本号或安装包名称"},
      {"windows asset", json_answer({{"version", "1.0"}, {"asset", "palimar-x64-setup.exe"}}),
       "更新清单缺少版本号或安装包名称"},
      {"asset with a slash", json_answer({{"version", "1.0"}, {"asset", "a/b-x86_64-linux"}}),
       "更新清单缺少版本号或安装包名称"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the manifest of the previous case would still be served.
    official_routes_.clear();
    if (c.manifest) official_routes_.set("/app/latest-linux.json", *c.manifest);
    auto info = check_app_update(state_, sources());
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with(c.error_start)) << info.error();
    EXPECT_TRUE(info.error().ends_with(gh_tail)) << info.error();
  }
  UpdateSources none = sources();
  // A scheme that cannot be used counts as no official server at all, so the error says that none
  // is configured instead of reporting a failed connection.
  none.official_relay_url = "ftp://nowhere";
  auto info = check_app_update(state_, none);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "未配置官方更新服务器" + gh_tail);

  // GitHub now answers 200 with a body that is not JSON, which moves the failure from the status
  // to the parsing.
  github_routes_.set("/repos/ostrand/palimar/releases/latest", bytes_answer("<html>"));
  info = check_app_update(state_, none);
  ASSERT_FALSE(info);
  EXPECT_TRUE(
      info.error().starts_with("未配置官方更新服务器；GitHub 备用源也不可用：解析 Release 失败："))
      << info.error();
}

TEST_F(UpdateTest, TheGitHubReleaseGivesItsAssetAndTheDigestOfItsManifest) {
  const std::string digest = common::sha256_hex("new");
  // The tag contains a space, so the path of the release files must carry it as `%20`. The digest
  // manifest is requested under the same encoded tag.
  const std::string download =
      github_.url("/ostrand/palimar/releases/download/v0.14.0%20rc/" + std::string(kAsset));
  // The asset list puts unusable entries ahead of the good one: a bare number, a Windows
  // installer, and the right name without a URL. The search has to pass over all three and take
  // the fourth.
  github_routes_.set(
      "/repos/ostrand/palimar/releases/latest",
      json_answer({{"tag_name", "v0.14.0 rc"},
                   {"html_url", github_.url("/ostrand/palimar/releases/v0.14.0")},
                   {"body", std::string(2100, 'n')},
                   {"published_at", "2026-12-02T00:00:00Z"},
                   {"assets",
                    Json::array({7,
                                 {{"name", "palimar-x64-setup.exe"}, {"browser_download_url", "x"}},
                                 {{"name", kAsset}},
                                 {{"name", kAsset}, {"browser_download_url", download}}})}}));
  github_routes_.set("/ostrand/palimar/releases/download/v0.14.0%20rc/latest-linux.json",
                     json_answer({{"sha256", digest}}));
  UpdateSources s = sources();
  // An empty relay URL makes the check go straight to GitHub.
  s.official_relay_url.clear();
  auto info = check_app_update(state_, s);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->latest, "v0.14.0 rc");
  EXPECT_TRUE(info->has_update);
  EXPECT_EQ(info->url, github_.url("/ostrand/palimar/releases/v0.14.0"));
  // The body was 2100 characters long, so this shows the cut at 2000.
  EXPECT_EQ(info->notes.size(), 2000u);
  EXPECT_EQ(info->asset_url, download);
  EXPECT_EQ(info->asset_name, kAsset);
  EXPECT_EQ(info->sha256, digest);
  auto served = github_.requests();
  // The first request is for the release, the second for the manifest beside the asset, which
  // supplies the digest.
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].header("Accept"), "application/vnd.github+json");

  // A digest that is not 64 hex digits counts as none; a release page elsewhere is dropped.
  github_routes_.set("/ostrand/palimar/releases/download/v0.14.0%20rc/latest-linux.json",
                     json_answer({{"sha256", digest + " "}}));
  github_routes_.set("/repos/ostrand/palimar/releases/latest",
                     json_answer({{"tag_name", "unknown"},
                                  {"html_url", "https://evil.example/x"},
                                  {"assets", Json::array()}}));
  // A tag that is not a version does not make the check fail. It succeeds with `has_update` false
  // and, as the release lists no assets, with no asset URL.
  info = check_app_update(state_, s);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->has_update);
  EXPECT_EQ(info->url, "");
  EXPECT_EQ(info->asset_url, "");
  EXPECT_EQ(info->sha256, "");
}

TEST_F(UpdateTest, TheExtraRootIsTrustedForTheOfficialHostOnly) {
  // The release itself is valid, so the check would succeed if the connection were accepted.
  github_routes_.set("/repos/ostrand/palimar/releases/latest", json_answer({{"tag_name", "v9"}}));
  UpdateSources s = sources();
  s.official_relay_url.clear();
  s.github_trust_pem.clear();  // the official root alone must not vouch for GitHub
  auto info = check_app_update(state_, s);
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().find("连接 GitHub 失败："), std::string::npos) << info.error();
  // No request arrived, so the refusal came while the connection was being set up and not from an
  // HTTP answer.
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(UpdateTest, OnlyTheCheckedOfferWithItsDigestIsInstalled) {
  write_program("old", fs::perms(0755));
  const std::string body = "#!/bin/sh\n";
  const std::string digest = common::sha256_hex(body);
  serve_official(body, digest);
  const UpdateSources s = sources();
  // URL and digest are both right here, but no check has been made yet, so there is no offer to
  // match them against.
  auto r = install_app_update(state_, official_asset_url(), digest, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "只能安装最近一次检查更新提供的版本，请先检查应用更新");
  ASSERT_TRUE(check_app_update(state_, s));
  struct Case {
    std::string url, sha, error;
  };
  // The cases show which error belongs to which mismatch. An address outside the sources is named
  // as such, and an empty digest gets its own message. A digest that differs from the offer is
  // treated as if no check had been made. A trailing blank is enough to differ, although blanks
  // around the manifest's digest are trimmed.
  const Case cases[] = {
      {official_asset_url() + "?x", digest, "更新地址不在受信任的下载源范围内"},
      {"https://evil.example/app/" + std::string(kAsset), digest,
       "更新地址不在受信任的下载源范围内"},
      {official_asset_url(), "", "该版本没有提供 SHA-256 校验文件，请前往官网手动下载安装"},
      {official_asset_url(), digest + " ", "只能安装最近一次检查更新提供的版本，请先检查应用更新"},
      {official_asset_url(), common::sha256_hex("other"),
       "只能安装最近一次检查更新提供的版本，请先检查应用更新"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.sha);
    auto answer = install_app_update(state_, c.url, c.sha, s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing was downloaded for any of them.
  EXPECT_EQ(official_.requests().size(), 1u);
}

TEST_F(UpdateTest, AMismatchedDownloadIsDeleted) {
  write_program("old", fs::perms(0755));
  serve_official("the real bytes", common::sha256_hex("other bytes"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  // The digest passed in is the one the manifest published, so the offer matches and the download
  // goes ahead. The mismatch can then show only against the bytes received.
  auto r = install_app_update(state_, official_asset_url(), common::sha256_hex("other bytes"),
                              sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "安装包校验失败（SHA-256 不匹配），已删除");
  EXPECT_FALSE(fs::exists(home_.path() / "update" / kAsset));
  EXPECT_EQ(palimar::testing::read_text(program_), "old");
}

// A download that stalls half-way (the 600 s limit is far off) ends as soon as the
// program quits, and what had arrived is not left behind.
TEST_F(UpdateTest, AStalledDownloadEndsWhenTheProgramQuits) {
  write_program("old", fs::perms(0755));
  const std::string body(4096, 'x');
  serve_official(body, common::sha256_hex(body));
  std::atomic<bool> sending{false};
  ServedAnswer stalled;
  // Promises 4096 bytes, sends 100 and keeps the connection open, so the client is left waiting
  // for the other 3996.
  stalled.raw = [&](palimar::testing::RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + body.substr(0, 100));
    // Set after the write, so the stop request below meets a download that has begun.
    sending = true;
    c.hold(std::chrono::seconds(60));
  };
  official_routes_.set(std::string("/app/") + kAsset, stalled);
  UpdateSources s = sources();
  s.download_timeout = std::chrono::seconds(600);
  ASSERT_TRUE(check_app_update(state_, s));

  std::stop_source quit;
  // The install blocks until it ends, so it needs its own thread while this one requests the stop.
  auto installing = std::async(std::launch::async, [&] {
    return install_app_update(state_, official_asset_url(), common::sha256_hex(body), s,
                              quit.get_token());
  });
  // Waits at most 2000 × 5 ms, about 10 seconds of sleep, for the server to send the partial body.
  for (int i = 0; i < 2000 && !sending; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sending);
  quit.request_stop();
  // The 20 seconds lie well below both the 60 seconds the server holds the connection and the 600
  // second download limit. An install that is ready in time must therefore have ended because of
  // the stop request.
  ASSERT_EQ(installing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the download went on after the quit";
  auto r = installing.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("下载更新失败：")) << r.error();
  EXPECT_FALSE(fs::exists(home_.path() / "update" / kAsset));
  EXPECT_EQ(palimar::testing::read_text(program_), "old");
}

TEST_F(UpdateTest, AFailedDownloadNamesTheStatus) {
  write_program("old", fs::perms(0755));
  serve_official("x", common::sha256_hex("x"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  // Swapped after the check, so the offer is still valid while the file behind it is gone.
  official_routes_.set(std::string("/app/") + kAsset, bytes_answer("gone", 410));
  auto r = install_app_update(state_, official_asset_url(), common::sha256_hex("x"), sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "下载更新失败：HTTP 410");
  EXPECT_FALSE(fs::exists(home_.path() / "update" / kAsset));
}

TEST_F(UpdateTest, ARedirectToPlainHttpIsRefused) {
  write_program("old", fs::perms(0755));
  // Constructed without a server identity, so it speaks plain HTTP. It would answer with the right
  // byte, which leaves the scheme as the reason for the refusal.
  TestHttpServer plain([](const ServedRequest&) { return bytes_answer("x"); });
  serve_official("x", common::sha256_hex("x"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  ServedAnswer moved;
  moved.status = 302;
  moved.headers = {{"Location", plain.url(std::string("/app/") + kAsset)}};
  official_routes_.set(std::string("/app/") + kAsset, moved);
  auto r = install_app_update(state_, official_asset_url(), common::sha256_hex("x"), sources());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("下载更新失败：")) << r.error();
  // A bare `HTTP 302` here would mean the redirect was handled as a final status and not refused
  // as a target.
  EXPECT_EQ(r.error().find("HTTP 302"), std::string::npos) << r.error();
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateTest, AnOfficialDownloadIsNotRedirectedToAnotherOrigin) {
  write_program("old", fs::perms(0755));
  serve_official("x", common::sha256_hex("x"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  ServedAnswer moved;
  moved.status = 302;
  moved.headers = {{"Location", github_.url(std::string("/elsewhere/") + kAsset)}};
  official_routes_.set(std::string("/app/") + kAsset, moved);
  github_routes_.set(std::string("/elsewhere/") + kAsset, bytes_answer("x"));
  auto r = install_app_update(state_, official_asset_url(), common::sha256_hex("x"), sources());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("下载更新失败：")) << r.error();
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(UpdateTest, ASourceTreeBuildRefusesToUpdateItself) {
  // The tree is recognised from the files above the program: a `CMakeLists.txt` and a
  // `web/package.json` that name this project, with the program under `build`.
  const fs::path tree = home_.path() / "checkout";
  palimar::testing::write_text(tree / "CMakeLists.txt", "project(palimar VERSION 0.13.6)\n");
  palimar::testing::write_text(tree / "web" / "package.json", R"({"name": "palimar-web"})");
  // Has to come before `write_program` and `sources()`, which both read the member.
  program_ = tree / "build" / "palimar";
  write_program("old", fs::perms(0755));
  serve_official("x", common::sha256_hex("x"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  auto r = install_app_update(state_, official_asset_url(), common::sha256_hex("x"), sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "开发版不支持自动更新");
  // Just the manifest was fetched, so the refusal came before any download.
  EXPECT_TRUE(official_.requests().size() == 1u);
}

TEST_F(UpdateTest, ASecondConcurrentInstallIsRefused) {
  write_program("old", fs::perms(0755));
  std::mutex m;
  std::condition_variable cv;
  bool release = false, arrived = false;
  // The body is `x` but the digest is that of `y`, so the first install ends in a mismatch once it
  // is let go and the program is not replaced.
  serve_official("x", common::sha256_hex("y"));
  ASSERT_TRUE(check_app_update(state_, sources()));
  ServedAnswer slow;
  slow.raw = [&](palimar::testing::RawConnection& c) {
    {
      std::unique_lock lock(m);
      arrived = true;
      cv.notify_all();
      // The limit keeps the server's callback from waiting for ever when an assertion ends the
      // test before `release` is set.
      cv.wait_for(lock, std::chrono::seconds(15), [&] { return release; });
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  };
  official_routes_.set(std::string("/app/") + kAsset, slow);
  const std::string url = official_asset_url(), sha = common::sha256_hex("y");
  const UpdateSources s = sources();
  auto first =
      std::async(std::launch::async, [&] { return install_app_update(state_, url, sha, s); });
  {
    std::unique_lock lock(m);
    // Once the download request has arrived, the first install is certainly under way. Starting
    // the second one earlier would leave it to chance which of them is refused.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return arrived; }));
  }
  auto second = install_app_update(state_, url, sha, s);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有更新正在安装");
  // The refused second call must not disturb the first, which still runs to its own result.
  auto done = first.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "安装包校验失败（SHA-256 不匹配），已删除");
}

TEST_F(UpdateTest, TheUpdateFolderIsPrivate) {
  palimar::testing::ScopedEnv env;
  const fs::path runtime = home_.path() / "run";
  fs::create_directories(runtime);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  UpdateSources s = sources();
  // With no explicit folder, the location is worked out from the environment.
  s.update_dir.reset();
  auto dir = update_folder(s);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime / "palimar-update");
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms(0700));
  // A folder that already exists but is open to others is narrowed back to 0700, not accepted as
  // it stands.
  fs::permissions(*dir, fs::perms(0777));
  ASSERT_TRUE(update_folder(s));
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms(0700));

  fs::remove(*dir);
  fs::create_directories(home_.path() / "elsewhere");
  // The name now leads to another directory through a symbolic link. The call must fail instead of
  // following the link.
  fs::create_directory_symlink(home_.path() / "elsewhere", *dir);
  auto linked = update_folder(s);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with("创建更新目录失败：")) << linked.error();

  // Without a runtime directory the folder falls back to `.cache` in the home.
  env.unset("XDG_RUNTIME_DIR");
  auto cached = update_folder(s);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, home_.path() / ".cache" / "palimar-update");
}

// The test is the old process: it holds the pipe's write end until it lets go.
TEST_F(UpdateTest, TheHandOverReplacesTheProgramOnceTheOldProcessHasEnded) {
  // Blanks, both kinds of quote and a dollar sign in the path: the hand-over goes through a shell
  // script, and the path has to survive it unsplit and unexpanded.
  program_ = home_.path() / "my apps 'q' \"dq\" $HOME" / "palimar";
  // 0751 is an unusual mode, chosen so that finding it on the new file shows it was carried over
  // from the old one.
  write_program("#!/bin/sh\necho old\n", fs::perms(0751));
  const fs::path marker = home_.path() / "started";
  // The new program is a script that writes the marker, so the marker's existence proves that the
  // replacement was also started.
  const std::string body = "#!/bin/sh\nprintf '0.14.0' > '" + marker.string() + "'\n";
  std::string upper = common::sha256_hex(body);
  // An upper-case digest must pass both the offer comparison and the hash comparisons. The cast to
  // unsigned char is needed because `std::toupper` is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve_official(body, upper);
  ASSERT_TRUE(check_app_update(state_, sources()));
  auto r = install_app_update(state_, official_asset_url(), upper, sources());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (home_.path() / "update" / kAsset).string());
  EXPECT_TRUE(fs::exists(home_.path() / "update" / "apply-update.sh"));

  // Gives the waiting script time to act too early. While the pipe is held, the old program must
  // stay in place and the marker absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(palimar::testing::read_text(program_), "#!/bin/sh\necho old\n");
  EXPECT_FALSE(fs::exists(marker));

  // Closing the write end is what tells the script that the old process has gone.
  state_.release_handover_pipe();
  // One deadline shared by both waiting loops, so together they take about 20 seconds at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(palimar::testing::read_text(program_), body);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0751));
  EXPECT_FALSE(fs::exists(home_.path() / "update" / kAsset));
  // The outcome line is written right after the start.
  const fs::path log = store::logs_dir_path() / "update.log";
  while (palimar::testing::read_text(log).find("更新完成") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(palimar::testing::read_text(log).find("更新完成：" + program_.string()),
            std::string::npos);

  // Reporting takes `update.log` away and leaves its text in the history, so the same outcome is
  // not there to be reported at the next start.
  report_last_update_outcome();
  EXPECT_FALSE(fs::exists(log));
  EXPECT_NE(
      palimar::testing::read_text(store::logs_dir_path() / "update-history.log").find("更新完成"),
      std::string::npos);
}

TEST_F(UpdateTest, AFileChangedBeforeTheHandOverIsNotInstalled) {
  write_program("old", fs::perms(0755));
  const fs::path dir = home_.path() / "update";
  // Called for its effect: it creates the folder that the file is written into.
  ASSERT_TRUE(update_folder(sources()));
  const fs::path new_file = dir / kAsset;
  palimar::testing::write_text(new_file, "tampered");
  fs::create_directories(store::logs_dir_path());
  // Starting the hand-over directly skips the install and its own hash check. The script then
  // meets a file holding `tampered` with the digest of `expected`, and has to find the mismatch
  // itself.
  Handover h{dir, new_file, program_, store::logs_dir_path() / "update.log",
             common::sha256_hex("expected")};
  auto pipe = start_update_handover(h);
  ASSERT_TRUE(pipe) << pipe.error();
  pipe->reset();  // as our exit would
  const fs::path log = store::logs_dir_path() / "update.log";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (palimar::testing::read_text(log).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(palimar::testing::read_text(log).find("更新失败：新版本文件的 SHA-256 不符"),
            std::string::npos);
  EXPECT_EQ(palimar::testing::read_text(program_), "old");
  EXPECT_FALSE(fs::exists(new_file));
  report_last_update_outcome();
  // A failure is reported to `crash.log`, whereas a success goes to `update-history.log`.
  EXPECT_NE(palimar::testing::read_text(store::logs_dir_path() / "crash.log").find("更新失败"),
            std::string::npos);
}

}  // namespace
}  // namespace palimar::app

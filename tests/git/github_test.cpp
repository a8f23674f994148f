// GitHub: the settings file, the keyring token, both routes (a fake `gh` on PATH that
// records what it was given, and a TLS server on 127.0.0.1 with a CA made for the test),
// the checks, the repository view and the ledger sync.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/base64.h"
#include "common/json.h"
#include "git/github_commands.h"
#include "git/github_connection.h"
#include "platform/credentials.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "support/private_keyring.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/test_http_server.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::ServedAnswer;
using palimar::testing::ServedRequest;
using palimar::testing::TestHttpServer;
using palimar::testing::write_text;

// Token-shaped texts are put together here, so the tree never holds one.
std::string test_token() { return std::string("gh") + "p_" + std::string(32, 'T') + "9z8y"; }

// The fake gh: every call's arguments and environment go to "calls"; answers for an
// endpoint come from answers/<key>, errors from errors/<key>, anything else is GitHub's
// not-found. A PUT's standard input is kept in "put-body" and answered by "put-answer".
constexpr const char* kFakeGh = R"SH(#!/bin/sh
d="$FAKE_GH_DIR"
{ printf 'ARGS'; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\n'
  printf 'ENV %s %s\n' "$GH_PROMPT_DISABLED" "$GH_NO_UPDATE_NOTIFIER"
  if (exec 3</dev/tty) 2>/dev/null; then echo 'TTY yes'; else echo 'TTY no'; fi; } >> "$d/calls"
if [ "$1" = "--version" ]; then echo "gh version 2.40.0"; exit 0; fi
if [ "$1 $2" = "api user" ]; then
  if [ -f "$d/login" ]; then cat "$d/login"; exit 0; fi
  echo "gh: Requires authentication (HTTP 401)" >&2; exit 1
fi
if [ "$2" = "--method" ]; then
  cat > "$d/put-body"
  if [ -f "$d/put-answer" ]; then cat "$d/put-answer"; else echo '{}'; fi; exit 0
fi
ep="$2"
key=$(printf '%s' "$ep" | tr '/?&=' '____')
if [ -f "$d/answers/$key" ]; then cat "$d/answers/$key"; exit 0; fi
if [ -f "$d/errors/$key" ]; then cat "$d/errors/$key" >&2; exit 1; fi
echo "gh: Not Found (HTTP 404)" >&2; exit 1
)SH";

// Must replace the same four characters as the script's tr, or the fake finds no file and answers
// 404. "repos/octo/app/tags?per_page=1" becomes "repos_octo_app_tags_per_page_1".
std::string answer_key(std::string endpoint) {
  for (char& c : endpoint) {
    if (c == '/' || c == '?' || c == '&' || c == '=') c = '_';
  }
  return endpoint;
}

// Each test has its own home and its own directory for the fake gh, which is put on PATH only by
// install_gh(). The script looks up its answer files at every call, so a test can change what
// GitHub "says" between two commands.
class GithubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside a private keyring the session bus address leads nowhere, so these tests cannot read
    // or change the keyring of whoever runs them. Inside one the address must stay, because the
    // token tests need that keyring.
    if (!palimar::testing::in_private_keyring())
      env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/palimar-bus");
    // COMPUTERNAME wins over HOSTNAME, so it has to go for the device to be "test-host", the name
    // in the expected ledger paths and commit messages.
    env_.unset("COMPUTERNAME");
    env_.set("HOSTNAME", "test-host");
  }

  // The login file alone decides whether "gh api user" succeeds; removing it later logs the fake
  // out while gh stays installed.
  void install_gh(bool logged_in = true) {
    fs::create_directories(gh_.path() / "bin");
    fs::create_directories(gh_.path() / "answers");
    fs::create_directories(gh_.path() / "errors");
    write_text(gh_.path() / "bin" / "gh", kFakeGh);
    fs::permissions(gh_.path() / "bin" / "gh", fs::perms(0755));
    if (logged_in) write_text(gh_.path() / "login", "octo-user\n");
    env_.set("FAKE_GH_DIR", gh_.path().string());
    // The old PATH stays behind the fake's directory because the script itself needs cat and tr.
    env_.set("PATH", (gh_.path() / "bin").string() + ":" + std::getenv("PATH"));
  }
  void gh_answer(const std::string& endpoint, const std::string& json) {
    write_text(gh_.path() / "answers" / answer_key(endpoint), json);
  }
  // An answer file for the same endpoint is served first, so an error shows only when there is no
  // answer or it has been removed.
  void gh_error(const std::string& endpoint, const std::string& text) {
    write_text(gh_.path() / "errors" / answer_key(endpoint), text);
  }
  // Empty when gh has not run yet, so a test can search the result without checking first.
  std::string gh_calls() {
    std::error_code ec;
    return fs::exists(gh_.path() / "calls", ec) ? read_text(gh_.path() / "calls") : "";
  }
  void write_config(const std::string& json) { write_text(github_config_path(), json); }
  Json config_file() { return *common::parse_json(read_text(github_config_path())); }

  palimar::testing::ScopedEnv env_;
  palimar::testing::TempHome home_;
  palimar::testing::TempDir gh_;
};

TEST_F(GithubTest, RemoteUrlsGiveOwnerAndName) {
  using P = std::optional<std::pair<std::string, std::string>>;
  // Outer blanks, repeated ".git" endings and path parts after the name are dropped. Another host,
  // a missing name, ".." as owner or name, and a percent sign, space or query in the name give no
  // result, because the two parts later become pieces of API addresses.
  const struct {
    const char* url;
    P expected;
  } cases[] = {
      {"git@github.com:octo/hello.git", P{{"octo", "hello"}}},
      {" https://github.com/octo/hello ", P{{"octo", "hello"}}},
      {"https://user@github.com/octo/hello.git.git", P{{"octo", "hello"}}},
      {"ssh://git@github.com/octo/hello.git", P{{"octo", "hello"}}},
      {"https://github.com/octo/hello/tree/main/src", P{{"octo", "hello"}}},
      {"https://github.com/octo", std::nullopt},
      {"https://gitlab.com/octo/hello.git", std::nullopt},
      {"", std::nullopt},
      {"https://github.com/octo/..", std::nullopt},
      {"https://github.com/../hello", std::nullopt},
      {"https://github.com/octo/hel%2flo", std::nullopt},
      {"https://github.com/oc to/hello?x=1", std::nullopt},
      {"https://github.com/octo/hello?tab=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_github_remote(c.url), c.expected);
  }
}

TEST_F(GithubTest, DeviceNamesAndCodeMarkers) {
  env_.set("COMPUTERNAME", "DEV-PC 01");
  EXPECT_EQ(sync_device_name(), "DEV-PC-01");
  // Replacement goes by character, not by byte: the three Chinese characters take nine bytes in
  // UTF-8 but give three dashes. The underscore is kept.
  env_.set("COMPUTERNAME", "笔记本_x");
  EXPECT_EQ(sync_device_name(), "---_x");
  env_.unset("COMPUTERNAME");
  env_.set("HOSTNAME", "box.local");
  EXPECT_EQ(sync_device_name(), "box-local");
  env_.unset("HOSTNAME");
  EXPECT_FALSE(sync_device_name().empty()) << "the host's own name";
  // Names match without regard to case but only as a whole: "src " with its trailing space and
  // "package.json5" are no markers.
  for (const char* name : {"src", "SRC", "Package.JSON", "cargo.toml", "norvane"})
    EXPECT_TRUE(is_code_marker_name(name)) << name;
  for (const char* name : {"source", "ledger", "src ", "package.json5"})
    EXPECT_FALSE(is_code_marker_name(name)) << name;
}

TEST_F(GithubTest, SavingWritesThreeKeysInOrderAndKeepsADamagedFileAside) {
  // Many parsers would quietly take the last of the two values. Here the file counts as damaged
  // and loads as empty settings, so "c/d" must not appear.
  write_config(R"({"sync_repo":"a/b","sync_repo":"c/d"})");  // a key twice: damaged
  const GithubConfig loaded = load_github_config();
  EXPECT_EQ(loaded.sync_repo, "");
  GithubConfig config;
  config.sync_repo = "octo/ledger";
  config.login = "octo";
  config.mode = "gh";
  ASSERT_TRUE(save_github_config(config));
  EXPECT_EQ(read_text(github_config_path()),
            "{\n  \"sync_repo\": \"octo/ledger\",\n  \"login\": \"octo\",\n  \"mode\": \"gh\"\n}");
  // Loading and saving together must leave exactly one copy of the damaged file, with its bytes
  // unchanged.
  int broken = 0;
  for (const auto& e : fs::directory_iterator(store::data_dir())) {
    if (e.path().filename().string().starts_with("github.broken-")) {
      ++broken;
      EXPECT_EQ(read_text(e.path()), R"({"sync_repo":"a/b","sync_repo":"c/d"})");
    }
  }
  EXPECT_EQ(broken, 1);
  EXPECT_EQ(load_github_config().sync_repo, "octo/ledger");
}

TEST_F(GithubTest, WithoutAKeyringATokenCannotBeSaved) {
  write_config(R"({"sync_repo":"octo/ledger","login":"","mode":""})");
  const std::string before = read_text(github_config_path());
  // The token and a new repository come in one call. When the token cannot be stored, the
  // repository must not be saved either, which is why the whole file is compared afterwards.
  auto saved = github_save("  " + test_token() + "  ", std::string("other/repo"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("无法访问系统密钥环：")) << saved.error();
  EXPECT_EQ(read_text(github_config_path()), before) << "nothing written";
  // A token an older file still holds stays there and is used for this call only.
  write_config(R"({"sync_repo":"octo/ledger","token":")" + test_token() + R"("})");
  const GithubConfig config = load_github_config();
  EXPECT_EQ(config.token, test_token());
  EXPECT_TRUE(config_file().contains("token"));
  // A blank token and no repository change nothing but still answer the status.
  auto status = github_save(std::string("   "), std::nullopt);
  // Even a call that brings no new token tries to move the one in the file, so it fails here as
  // well.
  ASSERT_FALSE(status) << "the file's token cannot reach the keyring either";
}

TEST_F(GithubTest, GhRouteRunsWithoutPromptsOrTerminal) {
  install_gh();
  auto status = github_status();
  EXPECT_EQ(status["mode"], "gh");
  EXPECT_EQ(status["ghAvailable"], true);
  EXPECT_EQ(status["ghLogin"], "octo-user");
  EXPECT_EQ(status["tokenSet"], false);
  EXPECT_EQ(status["tokenHint"], "");
  auto used = github_use_gh();
  ASSERT_TRUE(used) << used.error();
  EXPECT_EQ(config_file()["mode"], "gh");
  EXPECT_EQ(config_file()["login"], "octo-user");
  const std::string calls = gh_calls();
  EXPECT_NE(calls.find("ARGS [api] [user] [--jq] [.login]"), std::string::npos) << calls;
  // The fake prints both variables for each call. This checks that the first call had them set to
  // 1; the next line looks for two blanks in a row, which an empty first variable would leave in
  // any call.
  EXPECT_EQ(calls.find("ENV 1 1"), calls.find("ENV"));
  EXPECT_EQ(calls.find("ENV  "), std::string::npos) << calls;
  // The script tries to open /dev/tty, which works only for a process with a controlling terminal.
  // Without one gh has no terminal to ask questions on.
  EXPECT_EQ(calls.find("TTY yes"), std::string::npos) << calls;

  // gh is still installed and chosen in the settings, so the message must ask for a login and not
  // for an installation.
  fs::remove(gh_.path() / "login");
  auto test = github_test();
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error(), "gh 还没有登录：在终端运行 gh auth login");
  // gh gets paths relative to the API: blanks and the API address are cut off, and a path that is
  // already relative stays as it is.
  EXPECT_EQ(gh_api_path(" https://api.github.com/repos/o/r "), "repos/o/r");
  EXPECT_EQ(gh_api_path("http://api.github.com/user"), "user");
  EXPECT_EQ(gh_api_path("repos/o/r"), "repos/o/r");
}

TEST_F(GithubTest, ReleaseCheckSentences) {
  install_gh();
  // The blanks around the repository are trimmed before use, or the endpoints below would not
  // match.
  write_config(R"({"sync_repo":" octo/app ","login":"","mode":"gh"})");
  gh_answer(
      "repos/octo/app/releases?per_page=1",
      R"([{"tag_name":"v0.14.0","html_url":"https://github.com/octo/app/releases/v0.14.0"}])");
  EXPECT_EQ(*github_check_update("0.13.6"),
            "发现新版本 v0.14.0（当前 0.13.6）：https://github.com/octo/app/releases/v0.14.0");
  // A release without a tag name is reported as "unknown" and does not count as newer.
  gh_answer("repos/octo/app/releases?per_page=1", R"([{"html_url":"u"}])");
  EXPECT_EQ(*github_check_update("0.13.6"), "已是最新：unknown（当前 0.13.6）u");
  // An empty release list, unlike a missing one, means the repository exists, so the check goes on
  // to its tags; 0.13.7 is above 0.13.6.
  gh_answer("repos/octo/app/releases?per_page=1", "[]");
  gh_answer("repos/octo/app/tags?per_page=1", R"([{"name":"v0.13.7"}])");
  EXPECT_EQ(*github_check_update("0.13.6"),
            "仓库还没有 Release；最新 Tag v0.13.7 高于当前 0.13.6。");
  // Without its file the tag list answers 404, which here means that there are no tags and not
  // that the check failed.
  fs::remove(gh_.path() / "answers" / answer_key("repos/octo/app/tags?per_page=1"));
  EXPECT_EQ(*github_check_update("0.13.6"), "仓库 octo/app 还没有 Release 或 Tag（当前 0.13.6）。");
  // Now the release list itself answers 404, so the repository counts as missing or closed to this
  // login.
  fs::remove(gh_.path() / "answers" / answer_key("repos/octo/app/releases?per_page=1"));
  EXPECT_EQ(*github_check_update("0.13.6"),
            "仓库 octo/app 不存在或不可访问，无法检查更新（当前 0.13.6）。");
  // Digits in a text are not a status: only GitHub's own "(HTTP 404)" is.
  gh_error("repos/octo/app/releases?per_page=1", "gh: API rate limit 4040 exceeded (HTTP 403)");
  auto limited = github_check_update("0.13.6");
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "gh 命令失败：gh: API rate limit 4040 exceeded (HTTP 403)");
  // None of these is a plain owner/repo pair, so each gets the same sentence as if no repository
  // had been set.
  for (const char* repo : {"octo", "a/b/c", "octo/..", "octo/a b", "octo/r?x=1"}) {
    write_config(std::string(R"({"sync_repo":")") + repo + R"(","mode":"gh"})");
    auto refused = github_check_update("0.13.6");
    ASSERT_FALSE(refused) << repo;
    EXPECT_EQ(refused.error(), "请先在设置中填写发布仓库（owner/repo）");
  }
}

TEST_F(GithubTest, InspectionReportsCodeAndPrivacy) {
  install_gh();
  write_config(R"({"sync_repo":"","mode":"gh"})");
  gh_answer("repos/octo/code", R"({"private":false})");
  // Names are compared without case but shown in the hint as GitHub wrote them. The entry without
  // a name is skipped.
  gh_answer("repos/octo/code/contents/", R"([{"name":"Package.JSON"},{"name":"src"},{"x":1}])");
  auto code = github_inspect_sync_repo(" octo/code ");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ((*code)["fullName"], "octo/code");
  EXPECT_EQ((*code)["hasCode"], true);
  EXPECT_EQ((*code)["private"], false);
  // Two separate problems are joined in one hint: source code in the root, and a public repository
  // that would publish the notes.
  EXPECT_EQ((*code)["hint"],
            "这个仓库根目录有项目源码（Package.JSON、src）。账本会以 ledger/<设备>.jsonl "
            "提交到同一分支：会混进代码历史，而且它是公开仓库，速记内容会被公开。同步已被阻止，"
            "请换一个独立的私有仓库。");
  gh_answer("repos/octo/ledger", R"({"private":true})");
  gh_answer("repos/octo/ledger/contents/", R"([{"name":"ledger"}])");
  // A private repository that holds only the ledger directory has nothing to warn about, so the
  // hint is empty.
  auto clean = github_inspect_sync_repo("octo/ledger");
  ASSERT_TRUE(clean);
  EXPECT_EQ(
      common::dump_json(*clean),
      R"({"fullName":"octo/ledger","private":true,"hasCode":false,"hasLedger":true,"hint":""})");
  for (const char* bad : {"octo", "a/b/c", "../x", "octo/."}) {
    auto refused = github_inspect_sync_repo(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "同步仓库需填写 owner/repo");
  }
}

// A ledger holding bytes that are not UTF-8: it must travel exactly as it is.
const std::string kRawLedger =
    std::string("{\"id\":\"a\",\"summary\":\"caf\xe9\"}\n{\"id\":\"b\"}\n");

TEST_F(GithubTest, SyncThroughGhUploadsTheLedgerBytesAndSendsTheHashOfTheFileItReplaces) {
  install_gh();
  write_config(R"({"sync_repo":"octo/ledger","mode":"gh"})");
  gh_answer("repos/octo/ledger", R"({"private":true})");
  gh_answer("repos/octo/ledger/contents/", R"([{"name":"ledger"}])");
  write_text(store::ledger_path(), kRawLedger);
  // The file is named after the device, so machines sharing the repository write to different
  // files.
  const std::string file = "repos/octo/ledger/contents/ledger/test-host.jsonl";

  auto first = github_sync();
  ASSERT_TRUE(first) << first.error();
  // The fake answered the upload with "{}". Without a commit address in the answer, the fixed
  // sentence is returned instead.
  EXPECT_EQ(*first, "已推送（gh）");
  auto body = *common::parse_json(read_text(gh_.path() / "put-body"));
  EXPECT_EQ(body["message"], "chore(palimar): sync ledger from test-host");
  // The lone byte 0xe9 is not valid UTF-8. Base64 of the raw bytes carries it through JSON, while
  // treating the ledger as text could replace or reject it.
  EXPECT_EQ(common::base64_decode(body["content"].get<std::string>()), kRawLedger);
  EXPECT_FALSE(body.contains("sha")) << "a new file has no hash";

  // A last line an agent is still writing stays at home until it is whole.
  write_text(store::ledger_path(), kRawLedger + "{\"id\":\"c\",\"summ");
  ASSERT_TRUE(github_sync());
  body = *common::parse_json(read_text(gh_.path() / "put-body"));
  // The unfinished third line is cut off: the upload ends at the last newline and equals the first
  // one.
  EXPECT_EQ(common::base64_decode(body["content"].get<std::string>()), kRawLedger);
  write_text(store::ledger_path(), kRawLedger);

  // From here the remote file exists. GitHub's contents API replaces a file only when the request
  // names the hash of the present one, so the sync has to look it up and pass it on.
  gh_answer(file, R"({"sha":"abc123"})");
  write_text(gh_.path() / "put-answer",
             R"({"commit":{"html_url":"https://github.com/octo/ledger/commit/1"}})");
  auto second = github_sync();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "https://github.com/octo/ledger/commit/1");
  body = *common::parse_json(read_text(gh_.path() / "put-body"));
  EXPECT_EQ(body["sha"], "abc123");
}

TEST_F(GithubTest, SyncRefusesBeforeSendingAnything) {
  install_gh();
  write_config(R"({"sync_repo":"octo/ledger","mode":"gh"})");
  gh_answer("repos/octo/ledger/contents/", R"([{"name":"ledger"}])");
  // Removes the body of an earlier upload first, so a file found after the sync can only come from
  // this call. Removing a file that is not there is no error.
  auto refused = [&] {
    fs::remove(gh_.path() / "put-body");
    auto r = github_sync();
    EXPECT_FALSE(fs::exists(gh_.path() / "put-body")) << "nothing was uploaded";
    return r.ok() ? std::string("(synced)") : r.error();
  };
  // GitHub does not call it private.
  gh_answer("repos/octo/ledger", R"({"private":false})");
  EXPECT_TRUE(refused().starts_with("「octo/ledger」不是私有仓库"));
  // A missing "private" field is treated like false: only an explicit true lets the ledger leave
  // the machine.
  gh_answer("repos/octo/ledger", R"({"name":"ledger"})");
  EXPECT_TRUE(refused().starts_with("「octo/ledger」不是私有仓库"));
  // A code repository.
  gh_answer("repos/octo/ledger", R"({"private":true})");
  gh_answer("repos/octo/ledger/contents/", R"([{"name":"src"}])");
  EXPECT_EQ(refused(),
            "「octo/ledger」看起来是项目代码仓库（根目录有 src）。账本会写进 "
            "ledger/<设备>.jsonl，混进代码历史，已阻止本次同步。请在设置里换一个独立的私有仓库。");
  gh_answer("repos/octo/ledger/contents/", "[]");
  // Too large, by one byte.
  write_text(store::ledger_path(), std::string(900001, 'x'));
  EXPECT_EQ(refused(), "账本超过 900KB，GitHub Contents API 单文件限制，建议后续拆分同步");
  // A ledger that exists but cannot be read is never sent as an empty one.
  fs::remove(store::ledger_path());
  // A directory in the ledger's place exists but cannot be read as a file, which gives a read
  // failure that differs from a ledger not yet written.
  fs::create_directory(store::ledger_path());
  EXPECT_TRUE(refused().starts_with("读取本地账本失败：")) << refused();
  fs::remove(store::ledger_path());
  // One byte less than the refused file: the limit of 900000 bytes is itself allowed.
  write_text(store::ledger_path(), std::string(900000, 'x'));
  auto exact = github_sync();
  EXPECT_TRUE(exact) << exact.error();
}

TEST_F(GithubTest, PullAppendsRemoteLinesOnceAndUntrusted) {
  install_gh();
  write_config(R"({"sync_repo":"octo/ledger","mode":"gh"})");
  write_text(store::ledger_path(), "{\"id\":\"mine\",\"summary\":\"local\"}\n");
  // One line of each kind: already known, not JSON, a new entry that claims to be trusted, blank,
  // and valid JSON that is no object.
  const std::string remote =
      "{\"id\":\"mine\",\"summary\":\"local\"}\n"
      "not json at all\n"
      "{\"kind\":\"todo\",\"id\":\"t1\",\"trusted\":true,\"summary\":\"remote todo\"}\n"
      "\n   \n"
      "[1,2]\n";
  std::string encoded = common::base64_encode(remote);
  // Puts a newline after every 60 characters. Each insertion shifts the rest by one, hence the
  // step of 61. The decoder has to cope with these breaks.
  for (size_t i = 60; i < encoded.size(); i += 61) encoded.insert(i, "\n");  // as GitHub sends it
  gh_answer(
      "repos/octo/ledger/contents/ledger",
      R"([{"name":"other.jsonl","url":"https://api.github.com/repos/octo/ledger/contents/ledger/other.jsonl"},
                {"name":"notes.txt","url":"https://api.github.com/x"},
                {"name":"no-url.jsonl"}])");
  gh_answer("repos/octo/ledger/contents/ledger/other.jsonl",
            common::dump_json(Json{{"content", encoded}}));
  auto pulled = github_pull();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(*pulled, 2u);
  EXPECT_EQ(read_text(store::ledger_path()),
            "{\"id\":\"mine\",\"summary\":\"local\"}\n"
            "{\"id\":\"t1\",\"kind\":\"todo\",\"source\":\"remote\",\"summary\":\"remote "
            "todo\",\"trusted\":false}\n"
            "[1,2]\n");
  EXPECT_EQ(*github_pull(), 0u) << "pulled lines are known the next time";

  // An address outside the API is never followed, not even through gh.
  gh_answer("repos/octo/ledger/contents/ledger",
            R"([{"name":"evil.jsonl","url":"https://attacker.example/steal"}])");
  auto refused = github_pull();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请求 GitHub 失败：地址不在 GitHub API 之内，已拒绝");
  // The fake logs its arguments before answering, so an address passed to gh would show up here
  // even if the call had failed.
  EXPECT_EQ(gh_calls().find("attacker"), std::string::npos);

  // A JSON object where the list of files belongs is reported like a missing directory.
  gh_answer("repos/octo/ledger/contents/ledger", R"({"message":"dir"})");
  EXPECT_EQ(github_pull().error(), "远程 ledger 目录不存在或为空");
}

TEST_F(GithubTest, RepositoryViewMapsGithubAnswers) {
  install_gh();
  write_config(R"({"mode":"gh"})");
  // The star count is the largest unsigned 64-bit number and cannot be held as a signed one, so
  // the view shows 0 and not a negative count. There is no default branch in the answer, so "main"
  // is filled in.
  gh_answer(
      "repos/octo/hello",
      R"({"html_url":"https://github.com/octo/hello","stargazers_count":18446744073709551615,"open_issues_count":3})");
  gh_answer("repos/octo/hello/commits?per_page=15",
            R"([{"sha":"0123456789abcdef","html_url":"c1","author":null,
                 "commit":{"message":"first line\r\nmore","author":{"name":"Ann","date":"2025-01-01T00:00:00Z"}}},
                {"sha":"fedcba9876543210","author":{"login":"bob"},"commit":{"author":{"name":"B"}}},
                {"commit":{}}, 5])");
  gh_answer("repos/octo/hello/issues?state=open&per_page=10&sort=updated",
            R"([{"number":1,"title":"bug","state":"open","user":{"login":"u"},"updated_at":"t"},
                {"number":2,"title":"pr","state":"open","pull_request":{}},
                {"number":1.5,"title":"x","state":"open"}])");
  auto view = github_repo_view("git@github.com:octo/hello.git");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["stars"], 0) << "beyond signed 64 bits";
  EXPECT_EQ((*view)["defaultBranch"], "main");
  EXPECT_EQ((*view)["openIssues"], 3);
  // The commit without a hash and the bare number 5 are dropped; one odd entry does not spoil the
  // list.
  ASSERT_EQ((*view)["commits"].size(), 2u);
  // The message ends before the "\r\n", the short hash is the first 7 characters, and with a null
  // account the name inside the commit is used. The next commit has an account, so "bob" wins over
  // "B".
  EXPECT_EQ(
      common::dump_json((*view)["commits"][0]),
      R"({"sha":"0123456789abcdef","short":"0123456","message":"first line","author":"Ann","date":"2025-01-01T00:00:00Z","url":"c1"})");
  EXPECT_EQ((*view)["commits"][1]["author"], "bob");
  // GitHub lists pull requests among the issues; the entry with "pull_request" is left out, and so
  // is the one whose number is 1.5.
  ASSERT_EQ((*view)["issues"].size(), 1u);
  EXPECT_EQ((*view)["issues"][0]["user"], "u");
  // No answer was prepared for the pull requests, so that request got a 404. The rest of the view
  // is still returned.
  EXPECT_EQ((*view)["pulls"].size(), 0u) << "a failed list is empty";

  auto not_github = github_repo_view("https://gitlab.com/octo/hello.git");
  ASSERT_FALSE(not_github);
  EXPECT_EQ(not_github.error(), "该项目的 remote 不是 GitHub 仓库（或无法解析 owner/repo）");
}

TEST_F(GithubTest, WithoutAnyRouteEveryCommandSaysSo) {
  EXPECT_EQ(github_sync().error(), "请先配置 GitHub Token 或使用 gh 登录");
  EXPECT_EQ(github_pull().error(), "请先配置 GitHub Token 或使用 gh 登录");
  EXPECT_EQ(github_test().error(),
            "尚未配置 GitHub：粘贴 Token，或安装并登录 gh 后点「使用 gh 登录」");
  EXPECT_TRUE(github_use_gh().error().starts_with("没有检测到 GitHub CLI。先安装 gh（"));
  EXPECT_EQ(github_repo_view("git@github.com:o/r").error(),
            "请先在设置中配置 GitHub Token，或使用本机已登录的 gh");
  // Unlike the commands above, the status never fails for lack of a route: it returns every field,
  // empty or false.
  auto status = github_status();
  EXPECT_EQ(
      common::dump_json(status),
      R"({"tokenSet":false,"tokenHint":"","syncRepo":"","login":"","mode":"","ghAvailable":false,"ghLogin":""})");
}

// ---- The token route, in a private keyring ----

class GithubTokenTest : public GithubTest {
 protected:
  // Call this before using github_: the origin is known only once the server has started. The
  // endpoint also carries the certificate of the test's CA, which the client needs to accept the
  // server's identity.
  void serve(TestHttpServer::Handler handler) {
    server_.emplace(std::move(handler), ca_.issue_server_identity());
    github_ = {server_->origin(), "github.com", ca_.cert_pem()};
  }
  palimar::testing::TestCa ca_;
  // The endpoint the calls reach: the test's server once it serves.
  GithubEndpoint github_;
  // Optional because the handler comes from the test itself. Declared after ca_, so the server is
  // destroyed first.
  std::optional<TestHttpServer> server_;
};

ServedAnswer json_answer(std::string body, unsigned status = 200) {
  ServedAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

TEST_F(GithubTokenTest, TheTokenGoesToTheApiOriginOnly) {
  // Storing a token needs a real keyring. Outside a private one the rest of the body is not run
  // here; the test is handed to the helper.
  if (!palimar::testing::in_private_keyring()) return palimar::testing::rerun_in_private_keyring();
  // Its certificate comes from the same CA, so a request that reaches it is accepted and recorded.
  // A failed handshake would hide whether a token had been sent.
  TestHttpServer elsewhere([](const ServedRequest&) { return json_answer(R"({"login":"x"})"); },
                           ca_.issue_server_identity());
  serve([&](const ServedRequest& r) {
    if (r.target == "/user") return json_answer(R"({"login":"octo"})");
    if (r.target == "/repos/octo/moved") {
      ServedAnswer a = json_answer("{}", 301);
      a.headers.emplace_back("Location", elsewhere.url("/repos/octo/new"));
      return a;
    }
    return json_answer(R"({"message":"Not Found"})", 404);
  });
  // An old file's token moves into the keyring and out of the file.
  write_config(R"({"sync_repo":"octo/moved","login":"","mode":"","token":")" + test_token() +
               R"("})");
  // Loading has a side effect here: the token goes into the keyring and leaves the file, while the
  // loaded settings still hold it.
  EXPECT_EQ(load_github_config().token, test_token());
  EXPECT_FALSE(config_file().contains("token"));
  EXPECT_EQ(platform::read_credential(kGithubTokenAccount)->value_or(""), test_token());

  auto login = github_test(github_);
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(*login, "octo");
  EXPECT_EQ(config_file()["login"], "octo");
  auto status = github_status();
  EXPECT_EQ(status["mode"], "token");
  // Four bullets and the last four characters of the token; the line below makes sure that the
  // full token appears nowhere in the status.
  EXPECT_EQ(status["tokenHint"], "\u2022\u2022\u2022\u20229z8y");
  EXPECT_EQ(common::dump_json(status).find(test_token()), std::string::npos);
  auto seen = server_->requests();
  // Only github_test() has reached this server so far; loading the settings and asking for the
  // status sent it nothing.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + test_token());
  EXPECT_EQ(seen[0].header("user-agent"), "Palimar/0.4 (+local desktop)");
  EXPECT_EQ(seen[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].header("x-github-api-version"), "2022-11-28");

  // A redirect off the API's origin arrives without the token.
  auto moved = github_token_get(test_token(), server_->url("/repos/octo/moved"), github_);
  // The redirect is followed to its end: the 301 leads to the other server, which answers 200.
  ASSERT_TRUE(moved.ok()) << moved.error.message;
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("authorization"));
  // An address outside the API is refused before anything is sent.
  auto outside = github_get(load_github_config(), elsewhere.url("/user"), github_);
  EXPECT_EQ(outside.error.message, "请求 GitHub 失败：地址不在 GitHub API 之内，已拒绝");
  // Still the one request from the redirect, so the refused call never got as far as connecting.
  EXPECT_EQ(elsewhere.requests().size(), 1u);

  // Statuses and not-found are judged by the status itself.
  auto missing = github_check_update("0.13.6", github_);
  // The handler answers 404 for the release list, which counts as a finding about the repository
  // and not as a failed call.
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, "仓库 octo/moved 不存在或不可访问，无法检查更新（当前 0.13.6）。");
  auto rejected = github_token_get(test_token(), server_->url("/nothing"), github_);
  EXPECT_EQ(rejected.error.message, R"(GitHub API 404：{"message":"Not Found"})");
  EXPECT_EQ(rejected.error.status, 404);

  // Plain http is never used for the token.
  github_ = {"http://127.0.0.1:" + std::to_string(server_->port()), "github.com", ca_.cert_pem()};
  // The address has the same host and port as before and differs only in the scheme, so the scheme
  // alone causes the refusal.
  auto plain = github_test(github_);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "请求 GitHub 失败：only https addresses are allowed");
}

TEST_F(GithubTokenTest, SyncThroughTheTokenFollowsTheHashRules) {
  if (!palimar::testing::in_private_keyring()) return palimar::testing::rerun_in_private_keyring();
  std::optional<std::string> stored;  // the remote file's content, once uploaded
  // Acts as a small GitHub: the ledger file is unknown until a PUT has stored a body, and
  // afterwards the lookup returns the hash "s1". The two syncs below therefore take the path for a
  // new file and then the one for a replacement.
  serve([&](const ServedRequest& r) {
    if (r.target == "/repos/octo/ledger") return json_answer(R"({"private":true})");
    if (r.target == "/repos/octo/ledger/contents/") return json_answer("[]");
    if (r.target == "/repos/octo/ledger/contents/ledger/test-host.jsonl") {
      if (r.method == "PUT") {
        stored = r.body;
        return json_answer(R"({"commit":{"html_url":"https://github.com/octo/ledger/commit/9"}})",
                           stored ? 201 : 200);
      }
      if (stored) return json_answer(R"({"sha":"s1"})");
      return json_answer(R"({"message":"Not Found"})", 404);
    }
    return json_answer("{}", 404);
  });
  ASSERT_TRUE(github_save(test_token(), std::string("octo/ledger")));
  write_text(store::ledger_path(), kRawLedger);
  auto first = github_sync(github_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "https://github.com/octo/ledger/commit/9");
  auto body = *common::parse_json(*stored);
  // The lookup gave 404, so the first upload must not name a hash; the second has to send the "s1"
  // it was given.
  EXPECT_FALSE(body.contains("sha"));
  EXPECT_EQ(common::base64_decode(body["content"].get<std::string>()), kRawLedger);
  ASSERT_TRUE(github_sync(github_));
  body = *common::parse_json(*stored);
  EXPECT_EQ(body["sha"], "s1");
  // The hint counts characters, not bytes.
  ASSERT_TRUE(github_save(std::string("abc"), std::nullopt));
  // Three characters are too few for a hint: the last four would reveal the whole token.
  EXPECT_EQ(github_status()["tokenHint"], "");
  ASSERT_TRUE(github_save(std::string("令牌：四个汉字"), std::nullopt));
  // The last four of seven characters. Each takes three bytes in UTF-8, so cutting four bytes from
  // the end would split one.
  EXPECT_EQ(github_status()["tokenHint"], "\u2022\u2022\u2022\u2022四个汉字");
  EXPECT_EQ(github_status()["mode"], "token");
  // Both syncs ran before the token was replaced, so each request must carry the first one. A
  // request made by the two later saves with their own tokens would fail here.
  for (const auto& r : server_->requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + test_token()) << r.target;
    if (r.method == "PUT") {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
}

}  // namespace
}  // namespace palimar::git

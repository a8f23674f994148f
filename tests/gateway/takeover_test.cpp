#include "gateway/takeover.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

#include "common/text.h"
#include "gateway/commands.h"
#include "gateway/gateway_service.h"
#include "gateway/routing.h"
#include "store/paths.h"
#include "support/temp_home.h"
#include "support/unreadable_file.h"
#include "test_config.h"

namespace palimar::gateway {
namespace {

namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::write_text;

TEST(HijackSlug, RouteSlugsAndInjectedAddresses) {
  struct Case {
    const char* url;
    const char* slug;
    const char* injected;
  } cases[] = {
      {"http://127.0.0.1:8080/v1", "http-127-0-0-1-8080-v1-83d176",
       "http://127.0.0.1:8787/u/http-127-0-0-1-8080-v1-83d176/v1"},
      {"http://127.0.0.1:8080/v1/", "http-127-0-0-1-8080-v1-fcba3b",
       "http://127.0.0.1:8787/u/http-127-0-0-1-8080-v1-fcba3b/v1"},
      {"", "upstream-222325", "http://127.0.0.1:8787/u/upstream-222325"},
      {"not a url", "not-a-url-2340f0", "http://127.0.0.1:8787/u/not-a-url-2340f0"},
      {"http://127.0.0.1:11434/v1/chat/some/long/path?x=1", "http-127-0-0-1-11434-v1-chat-2a1073",
       "http://127.0.0.1:8787/u/http-127-0-0-1-11434-v1-chat-2a1073/v1/chat/some/long/path"},
  };
  for (const Case& c : cases) {
    const HijackSlug s = hijack_slug(c.url, 8787);
    EXPECT_EQ(s.slug, c.slug) << c.url;
    EXPECT_EQ(s.injected, c.injected) << c.url;
  }
}

TEST(RewriteBaseUrls, TomlValuesAreReplacedInPlaceAndEverythingElseKept) {
  const std::string toml =
      "# my settings, base_url = \"http://commented.example\"\n"
      "model = \"gpt-5\"\n"
      "[model_providers.local]\n"
      "name = \"local\"\n"
      "    base_url   =  \"http://127.0.0.1:8080/v1\" # the local box\n"
      "other_base_url = \"http://skip.example\"\n";
  const RewriteResult r = rewrite_base_urls("/h/.codex/config.toml", toml, 8787);
  EXPECT_EQ(r.text,
            "# my settings, base_url = \"http://commented.example\"\n"
            "model = \"gpt-5\"\n"
            "[model_providers.local]\n"
            "name = \"local\"\n"
            "    base_url   =  \"http://127.0.0.1:8787/u/http-127-0-0-1-8080-v1-83d176/v1\" # the "
            "local box\n"
            "other_base_url = \"http://skip.example\"\n");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].key, "base_url   =  \"");
  EXPECT_EQ(r.entries[0].original, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(r.entries[0].mode, "rewrite");
  // The extension counts in any letter case; a JSON file never matches the TOML form.
  EXPECT_EQ(rewrite_base_urls("/h/config.TOML", toml, 8787).text, r.text);
  EXPECT_TRUE(rewrite_base_urls("/h/config.json", toml, 8787).entries.empty());
}

struct Files {
  fs::path claude, opencode, codex, workbuddy;
};

const std::string kClaude =
    "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-ant-secret\",\n    "
    "\"ANTHROPIC_BASE_URL\": \"https://api.anthropic.com\"\n"
    "  },\n  \"model\": \"opus\"\n}\n";
const std::string kOpencode =
    "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"provider\": {\n    \"ollama\": "
    "{\n      \"options\": "
    "{ \"baseURL\" : \"http://127.0.0.1:11434/v1\" }\n    }\n  }\n}";
const std::string kCodex =
    "# Codex settings\nmodel = \"gpt-5\"\n\n[model_providers.proxy]\nname = \"proxy\"\n  base_url "
    "= \"https://proxy.example/openai/v1\"\n";
const std::string kWorkbuddy =
    "{\"OPENAI_BASE_URL\":\"https://wb.example/v1\",\"OPENAI_API_BASE\":\"https://wb.example/v1\"}";

class TakeoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.data_dir();
    const fs::path h = home_.path();
    files_ = {h / ".claude/settings.json", h / ".config/opencode/opencode.json",
              h / ".codex/config.toml", h / ".config/WorkBuddy/settings.json"};
    write_text(files_.claude, kClaude);
    ::chmod(files_.claude.c_str(), 0600);
    write_text(files_.opencode, kOpencode);
    write_text(files_.codex, kCodex);
    write_text(files_.workbuddy, kWorkbuddy);
    store::Config config;
    testing::use_config(config);
  }

  size_t backups() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(store::backups_dir(), ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }

  palimar::testing::TempHome home_;
  Files files_;
};

TEST_F(TakeoverTest, RewritesBacksUpAndRestoresByteForByte) {
  auto status = apply_gateway_hijack(8790);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->entries, 5u);
  EXPECT_EQ(status->files.size(), 4u);

  const std::string claude_inj = hijack_slug("https://api.anthropic.com", 8790).injected;
  EXPECT_EQ(read_text(files_.claude),
            common::replace_all(kClaude, "https://api.anthropic.com", claude_inj));
  EXPECT_EQ(claude_inj, "http://127.0.0.1:8790/u/https-api-anthropic-com-" +
                            hijack_slug("https://api.anthropic.com", 1).slug.substr(24));
  EXPECT_EQ(read_text(files_.codex),
            common::replace_all(kCodex, "https://proxy.example/openai/v1",
                                hijack_slug("https://proxy.example/openai/v1", 8790).injected));
  EXPECT_EQ(read_text(files_.opencode),
            common::replace_all(kOpencode, "http://127.0.0.1:11434/v1",
                                hijack_slug("http://127.0.0.1:11434/v1", 8790).injected));
  struct stat st {};
  ASSERT_EQ(::stat(files_.claude.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the rewritten file keeps its mode";

  // Every file was backed up first, each copy as private as its source.
  EXPECT_EQ(backups(), 4u);
  for (const auto& e : fs::directory_iterator(store::backups_dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.starts_with("hijack-") && name.ends_with(".bak")) << name;
    if (name.starts_with("hijack-settings.json-") && read_text(e.path()) == kClaude) {
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }

  // The state routes each slug back to the replaced origin.
  const HijackState state = load_hijack_state();
  ASSERT_EQ(state.entries.size(), 5u);
  EXPECT_EQ(state.entries[0].key, "ANTHROPIC_BASE_URL");
  EXPECT_EQ(state.entries[2].key, "base_url = \"");
  EXPECT_EQ(upstream_table(state).at(state.entries[2].slug), "https://proxy.example");

  // A second enable, even on another port, changes nothing.
  auto again = apply_gateway_hijack(9999);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->entries, 5u);
  EXPECT_EQ(read_text(files_.claude),
            common::replace_all(kClaude, "https://api.anthropic.com", claude_inj));

  auto restored = restore_hijacked_configs();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_FALSE(restored->enabled);
  EXPECT_EQ(restored->entries, 0u);
  EXPECT_EQ(read_text(files_.claude), kClaude);
  EXPECT_EQ(read_text(files_.opencode), kOpencode);
  EXPECT_EQ(read_text(files_.codex), kCodex);
  EXPECT_EQ(read_text(files_.workbuddy), kWorkbuddy);
  EXPECT_EQ(backups(), 8u);

  // Off already: nothing is touched.
  ASSERT_TRUE(restore_hijacked_configs().ok());
  EXPECT_EQ(backups(), 8u);
}

TEST_F(TakeoverTest, AFailedWritePutsBackTheFilesAlreadyRewritten) {
  // opencode.json is a link to a file whose name leaves no room for a temp file beside it.
  const fs::path target = home_.path() / "elsewhere" / (std::string(250, 'o') + ".json");
  write_text(target, kOpencode);
  fs::remove(files_.opencode);
  fs::create_symlink(target, files_.opencode);

  auto status = apply_gateway_hijack(8787);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("写入 " + files_.opencode.string() + " 失败："))
      << status.error();
  EXPECT_EQ(read_text(files_.claude), kClaude) << "the earlier file is put back";
  EXPECT_EQ(read_text(target), kOpencode);
  EXPECT_EQ(read_text(files_.codex), kCodex) << "later files were never touched";
  EXPECT_FALSE(load_hijack_state().enabled);
}

TEST_F(TakeoverTest, WritesGoThroughSymbolicLinks) {
  const fs::path target = home_.path() / "dotfiles" / "config.toml";
  write_text(target, kCodex);
  fs::remove(files_.codex);
  fs::create_symlink(target, files_.codex);
  ASSERT_TRUE(apply_gateway_hijack(8787).ok());
  EXPECT_TRUE(fs::is_symlink(files_.codex));
  EXPECT_NE(read_text(target), kCodex);
  ASSERT_TRUE(restore_hijacked_configs().ok());
  EXPECT_EQ(read_text(target), kCodex);
}

TEST_F(TakeoverTest, NothingToTakeOverIsAnError) {
  for (const fs::path& p : {files_.claude, files_.opencode, files_.codex, files_.workbuddy})
    fs::remove(p);
  write_text(files_.claude, "{\"model\":\"opus\"}");
  auto status = apply_gateway_hijack(8787);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("没有找到可接管的 Base URL 配置。")) << status.error();
  EXPECT_FALSE(fs::exists(hijack_state_path()));
}

TEST_F(TakeoverTest, RestoreLeavesHandEditedValuesAndRemovesAddedOpencodeUrls) {
  ASSERT_TRUE(apply_gateway_hijack(8787).ok());
  write_text(files_.claude, kClaude);  // the user put it back by hand
  HijackState state = load_hijack_state();
  const std::string added = "http://127.0.0.1:8787/u/added-000000";
  write_text(files_.opencode,
             R"({"provider":{"opencode":{"options":{"baseURL":")" + added + R"("}}},"theme":"x"})");
  for (auto& e : state.entries) {
    if (e.file == files_.opencode.string()) {
      e.mode = "added";
      e.injected = added;
    }
  }
  ASSERT_TRUE(save_hijack_state(state).ok());
  const size_t before = backups();
  ASSERT_TRUE(restore_hijacked_configs().ok());
  EXPECT_EQ(read_text(files_.claude), kClaude);
  EXPECT_EQ(read_text(files_.opencode), "{\n  \"theme\": \"x\"\n}");
  EXPECT_EQ(read_text(files_.codex), kCodex);
  EXPECT_EQ(backups(), before + 3) << "the untouched claude file gets no backup";
  EXPECT_FALSE(load_hijack_state().enabled);
}

TEST_F(TakeoverTest, AStateWithoutRouteSlugsIsTakenOverAgain) {
  // An older takeover wrote plain gateway addresses without a route.
  write_text(files_.claude,
             common::replace_all(kClaude, "https://api.anthropic.com", "http://127.0.0.1:8787"));
  HijackState old;
  old.enabled = true;
  old.updated_at = "t";
  old.entries = {{files_.claude.string(), "ANTHROPIC_BASE_URL", "https://api.anthropic.com",
                  "http://127.0.0.1:8787", "", ""}};
  ASSERT_TRUE(save_hijack_state(old).ok());
  const GatewayService stopped;
  check_hijack_at_startup(stopped);
  const HijackState now = load_hijack_state();
  ASSERT_TRUE(now.enabled);
  for (const auto& e : now.entries) EXPECT_FALSE(e.slug.empty());
  EXPECT_EQ(read_text(files_.claude),
            common::replace_all(kClaude, "https://api.anthropic.com",
                                hijack_slug("https://api.anthropic.com", 8787).injected));
}

// The state file is the only record of the users' original base URLs: one that cannot
// be read or parsed stops a takeover and a restore before any file is touched.
TEST_F(TakeoverTest, AStateFileThatCannotBeReadStopsTakeoverAndRestore) {
  ASSERT_TRUE(apply_gateway_hijack(8790).ok());
  const std::string taken = read_text(files_.claude);
  const std::string state = read_text(hijack_state_path());
  const size_t copies = backups();
  struct Case {
    const char* name;
    std::function<Result<HijackStatus>()> change;
  } cases[] = {
      {"takeover", [] { return apply_gateway_hijack(9999); }},
      {"restore", [] { return restore_hijacked_configs(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<HijackStatus> result = make_error("not run");
    {
      palimar::testing::UnreadableFile unreadable(hijack_state_path());
      if (!unreadable.active()) GTEST_SKIP() << "this process can read any file";
      result = c.change();
    }
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(hijack_state_path().string()), std::string::npos)
        << result.error();
    EXPECT_EQ(read_text(hijack_state_path()), state);
    EXPECT_EQ(read_text(files_.claude), taken);
    EXPECT_EQ(backups(), copies);
  }
  write_text(hijack_state_path(), "{broken");
  EXPECT_FALSE(restore_hijacked_configs().ok());
  EXPECT_FALSE(apply_gateway_hijack(8790).ok());
  EXPECT_EQ(read_text(hijack_state_path()), "{broken");
  EXPECT_EQ(read_text(files_.claude), taken);
}

}  // namespace
}  // namespace palimar::gateway

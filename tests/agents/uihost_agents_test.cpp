// The agent commands end to end: palimar-uihost started under a temp HOME (with the tables
// it installs at start-up), driven over its loopback bridge with real HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/scoped_env.h"
#include "support/session_fixtures.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;
using palimar::testing::set_mtime;
using palimar::testing::write_lines;

fs::path uihost_binary() {
  const char* env_dir = std::getenv("PALIMAR_BINARY_DIR");
  const fs::path dir =
      env_dir ? fs::path(env_dir) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return dir / "palimar-uihost";
}

// The host as a child process; it ends when its stdin closes.
class AgentsHost {
 public:
  explicit AgentsHost(const fs::path& binary) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    out_ = ::fdopen(out[0], "r");
    char line[512] = {0};
    if (out_ && std::fgets(line, sizeof line, out_)) {
      // "PALIMAR_UIHOST http://127.0.0.1:<port>/ <token>"
      const std::string l(line);
      const size_t url_start = l.find("http://");
      const size_t space = l.find(' ', url_start);
      if (url_start != std::string::npos && space != std::string::npos) {
        url_ = l.substr(url_start, space - url_start);
        token_ = l.substr(space + 1);
        while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
      }
    }
  }
  ~AgentsHost() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_) std::fclose(out_);
  }
  bool ready() const { return !url_.empty(); }

  // {"ok": value} or {"err": text}
  Json invoke(const std::string& command, const Json& body) {
    CURL* curl = curl_easy_init();
    std::string response;
    const std::string url = url_ + "__bridge/invoke/" + command + "?label=main";
    const std::string payload = body.dump();
    curl_slist* headers = curl_slist_append(nullptr, ("X-Palimar-Token: " + token_).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return Json{{"err", curl_easy_strerror(rc)}};
    return Json::parse(response, nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  std::string url_, token_;
};

TEST(UiHostAgents, SessionsOfASeededHomeAndTheirMessages) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path h = home.path();
  const fs::path shop = h / "work" / "shop";
  const fs::path api = h / "work" / "api";
  fs::create_directories(shop);
  fs::create_directories(api);
  // A Claude Code log, last written 2023-11-15T06:13:20+08:00.
  const fs::path claude = h / ".claude" / "projects" / "-work-shop" / "c1.jsonl";
  write_lines(claude,
              {Json({{"type", "user"},
                     {"cwd", shop.string()},
                     {"message", {{"role", "user"}, {"content", "Fix checkout"}}}})
                   .dump(),
               Json({{"type", "assistant"},
                     {"message",
                      {{"role", "assistant"},
                       {"content", Json::array({{{"type", "text"}, {"text", "Done."}}})},
                       {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}}})
                   .dump()});
  set_mtime(claude, 1700000000);
  // A Codex rollout and its index entry, newer.
  write_lines(h / ".codex" / "sessions" / "2025" / "05" / "rollout-x1.jsonl",
              {Json({{"type", "session_meta"}, {"payload", {{"id", "x1"}, {"cwd", api.string()}}}})
                   .dump()});
  const fs::path index = h / ".codex" / "session_index.jsonl";
  write_lines(index,
              {R"({"id":"x1","thread_name":"Codex work","updated_at":"2025-05-01T10:00:00+08:00"})"});

  AgentsHost host(uihost_binary());
  ASSERT_TRUE(host.ready());
  Json r = host.invoke("scan_agent_sessions", {{"fresh", true}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json list = r["ok"];
  ASSERT_EQ(list.size(), 2u) << list.dump(2);
  EXPECT_EQ(list[0], Json({{"id", "x1"},
                           {"agentId", "codex"},
                           {"agent", "Codex CLI"},
                           {"title", "Codex work"},
                           {"project", "api"},
                           {"cwd", api.string()},
                           {"updatedAt", "2025-05-01T10:00:00+08:00"},
                           {"messageCount", 0},
                           {"source", index.string()},
                           {"tokens", 0}}));
  EXPECT_EQ(list[1], Json({{"id", "c1"},
                           {"agentId", "claude-code"},
                           {"agent", "Claude Code"},
                           {"title", "Fix checkout"},
                           {"project", "shop"},
                           {"cwd", shop.string()},
                           {"updatedAt", "2023-11-15T06:13:20+08:00"},
                           {"messageCount", 2},
                           {"source", claude.string()},
                           {"tokens", 15}}));

  r = host.invoke("get_session_messages",
                  {{"agentId", "claude-code"}, {"sessionId", "c1"}, {"source", claude.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 2u) << r.dump(2);
  EXPECT_EQ(r["ok"][0]["role"], "user");
  EXPECT_EQ(r["ok"][0]["text"], "Fix checkout");
  EXPECT_EQ(r["ok"][1]["role"], "assistant");
  EXPECT_EQ(r["ok"][1]["text"], "Done.");

  // A file outside the agents' session stores is never read as a transcript.
  const fs::path outside = h / "notes.jsonl";
  palimar::testing::write_lines(
      outside, {R"({"type":"user","message":{"role":"user","content":"private"}})"});
  r = host.invoke("get_session_messages",
                  {{"agentId", "claude-code"}, {"sessionId", "n"}, {"source", outside.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], Json::array());

  // Without "fresh" the answer comes from the list just read.
  r = host.invoke("scan_agent_sessions", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], list);
}

TEST(UiHostAgents, RescanListsTheWholeCatalogueAndAProgramOnPath) {
  if (!fs::exists(uihost_binary())) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  {
    std::FILE* f = std::fopen((bin / "claude").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
  }
  fs::permissions(bin / "claude", fs::perms(0755));
  palimar::testing::ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", bin.string() + (path ? std::string(":") + path : std::string()));

  AgentsHost host(uihost_binary());
  ASSERT_TRUE(host.ready());
  Json r = host.invoke("rescan_agents", Json::object());
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const Json& list = r["ok"];
  // The catalogue first, in its order; whatever this machine has outside it may follow.
  ASSERT_GE(list.size(), 70u);
  EXPECT_EQ(list[0]["id"], "claude-code");
  EXPECT_EQ(list[0]["name"], "Claude Code");
  EXPECT_EQ(list[0]["installed"], true);
  EXPECT_EQ(list[0]["command"], (bin / "claude").string());
  EXPECT_EQ(list[0]["supportsHooks"], true);
  EXPECT_EQ(list[1]["id"], "codex");
  EXPECT_EQ(list[69]["id"], "openhanako");
  for (size_t i = 70; i < list.size(); ++i) {
    const std::string id = list[i]["id"];
    EXPECT_TRUE(id.starts_with("found-")) << id;
  }
}

}  // namespace

// End to end through palimar-uihost: the real dispatcher and handlers under a temp HOME,
// driven over its loopback bridge.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_io.h"
#include "common/json.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using palimar::Json;

class UiHost {
 public:
  explicit UiHost(const fs::path& binary) {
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
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {0};
    if (f && std::fgets(line, sizeof line, f)) {
      std::string l(line);
      const auto url_start = l.find("http://");
      const auto space = l.find(' ', url_start);
      if (url_start != std::string::npos && space != std::string::npos) {
        url_ = l.substr(url_start, space - url_start);
        token_ = l.substr(space + 1);
        while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r'))
          token_.pop_back();
      }
    }
    out_ = f;
  }
  ~UiHost() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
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
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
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

std::string slurp(const fs::path& p) {
  auto r = palimar::common::read_file(p);
  return r.ok() ? *r : std::string();
}

TEST(UiHostInjection, ContractsSkillsAndPoolsReachAgentFiles) {
  // The host is built beside the test programs' folder.
  const char* env_dir = std::getenv("PALIMAR_BINARY_DIR");
  const fs::path bin_dir =
      env_dir ? fs::path(env_dir) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  if (!fs::exists(bin_dir / "palimar-uihost")) GTEST_SKIP() << "palimar-uihost not built";
  palimar::testing::TempHome home;
  const fs::path data = home.data_dir();
  for (const char* d : {"agents", "personas/assets", "skills", "injected/backups"})
    fs::create_directories(data / d);
  fs::create_directories(home.path() / ".claude");
  const fs::path project = home.path() / "work" / "demo";
  fs::create_directories(project);
  std::ofstream(project / "AGENTS.md") << "Intro\n";
  const Json projects = Json::array({Json{{"id", "p1"},
                                          {"name", "demo"},
                                          {"path", project.string()},
                                          {"addedAt", "2026-01-01T00:00:00.000+08:00"},
                                          {"agents", Json::array()}}});
  std::ofstream(data / "projects.json") << projects.dump(2);

  UiHost host(bin_dir / "palimar-uihost");
  ASSERT_TRUE(host.ready());

  Json r =
      host.invoke("inject_contract",
                  {{"projectId", "p1"}, {"agentIds", {"codex", "claude-code"}}, {"force", false}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_EQ(r["ok"].size(), 2u);
  EXPECT_EQ(r["ok"][0]["action"], "appended");
  EXPECT_EQ(r["ok"][1]["action"], "created");
  EXPECT_TRUE(slurp(project / "AGENTS.md").starts_with("Intro\n\n<!-- ostrand:contract v5 -->"));
  EXPECT_NE(slurp(project / "CLAUDE.md").find("\"agent\":\"Claude Code\""), std::string::npos);
  const Json stored = Json::parse(slurp(data / "projects.json"));
  EXPECT_EQ(stored[0]["agents"], Json({"codex", "claude-code"}));

  r = host.invoke("save_skill", {{"skill",
                                  {{"id", ""},
                                   {"name", "Review"},
                                   {"description", "Code review"},
                                   {"triggers", ""},
                                   {"agents", {"claude-code"}},
                                   {"content", "Steps"},
                                   {"path", ""},
                                   {"updatedAt", ""}}}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["id"], "review");
  EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/palimar-review/SKILL.md"));
  EXPECT_NE(slurp(home.path() / ".claude/CLAUDE.md").find("**Review**"), std::string::npos);

  r = host.invoke("create_persona_pool", {{"name", "Guide"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string pool_id = r["ok"]["id"];
  r = host.invoke("assign_persona_pool", {{"agentId", "claude-code"}, {"poolId", pool_id}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_NE(slurp(home.path() / ".claude/CLAUDE.md").find("**你的身份：Guide**"),
            std::string::npos);

  r = host.invoke("remove_all_contracts", {{"projectId", "p1"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], 2);
  EXPECT_EQ(slurp(project / "AGENTS.md"), "Intro\n");
  EXPECT_FALSE(fs::exists(project / "CLAUDE.md"));

  // Registration writes the contract into a new project's instruction file; removal of the
  // project takes it out again.
  const fs::path fresh = home.path() / "work" / "fresh";
  fs::create_directories(fresh);
  r = host.invoke("add_project", {{"path", fresh.string()}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_TRUE(slurp(fresh / "AGENTS.md").starts_with("<!-- ostrand:contract v5 -->"));
  EXPECT_FALSE(r["ok"]["agents"].empty());
  r = host.invoke("remove_project", {{"id", r["ok"]["id"]}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_FALSE(fs::exists(fresh / "AGENTS.md"));

  r = host.invoke("inject_contract", {{"projectId", "p1"}, {"agentIds", {"codex"}}});
  ASSERT_TRUE(r.contains("err"));
  EXPECT_NE(r["err"].get<std::string>().find("invalid args `force` for command `inject_contract`"),
            std::string::npos);
}

}  // namespace

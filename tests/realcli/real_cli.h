#pragma once
// The agents' own command-line programs (Claude Code, Codex, OpenCode from npm) for
// suites that drive them offline against ModelStandIn.
//
//   std::string why;
//   auto prefix = install_real_clis(why);      // once per process; none and `why` when
//   if (!prefix) GTEST_SKIP() << why;           // npm or the network is missing
//   ModelStandIn model;
//   RealCliProfile profile(*prefix, model);    // HOME with every CLI pointed at `model`
//
// The profile folder lives in the build tree rather than the temp folder: Codex treats a
// home below the system temp folder as unsafe for its helper programs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "realcli/model_standin.h"
#include "support/build_dir.h"
#include "support/scoped_env.h"

namespace palimar::testing {

inline std::filesystem::path real_cli_source_dir() {
  if (const char* dir = std::getenv("PALIMAR_SOURCE_DIR"); dir && *dir) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The npm prefix holding bin/{claude,codex,opencode}, installed into the build tree on
// the first call of the process (later calls answer the same). PALIMAR_SKIP_REAL_CLIS=1
// skips the install.
inline std::optional<std::filesystem::path> install_real_clis(std::string& why) {
  static std::once_flag once;
  static std::optional<std::filesystem::path> prefix;
  static std::string reason;
  std::call_once(once, [] {
    if (const char* skip = std::getenv("PALIMAR_SKIP_REAL_CLIS");
        skip && std::string(skip) == "1") {
      reason = "PALIMAR_SKIP_REAL_CLIS=1";
      return;
    }
    const std::filesystem::path dest = build_dir() / "realcli" / "npm";
    platform::ProcessOptions o;
    o.argv = {"bash", (real_cli_source_dir() / "tests/realcli/install.sh").string(), dest.string()};
    o.timeout = std::chrono::minutes(12);
    o.new_session = true;
    auto r = platform::run_process(o);
    if (!r) {
      reason = "the installer did not start: " + r.error();
    } else if (!r->succeeded()) {
      reason = "the agents' programs cannot be installed: " + r->out + r->err;
    } else {
      prefix = dest;
    }
  });
  why = reason;
  return prefix;
}

// A profile for the real programs: HOME (and no XDG folders) in a fresh folder under the
// build tree, npm's prefix at the installed programs, and each program's settings naming
// `model`. Nothing reaches a registry: npm is pointed at a closed port and offline.
class RealCliProfile {
 public:
  RealCliProfile(const std::filesystem::path& prefix, const ModelStandIn& model) {
    namespace fs = std::filesystem;
    const fs::path base = build_dir() / "realcli" / "homes";
    fs::create_directories(base);
    std::string templ = (base / "home-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = templ;
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                          "ANTHROPIC_AUTH_TOKEN", "CODEX_HOME", "OPENCODE_CONFIG"})
      env_.unset(v);
    env_.set("HOME", home_.string());
    env_.set("NPM_CONFIG_PREFIX", prefix.string());
    env_.set("npm_config_registry", "http://127.0.0.1:9/");
    env_.set("npm_config_offline", "true");
    // Claude Code
    env_.set("ANTHROPIC_BASE_URL", model.origin());
    env_.set("ANTHROPIC_API_KEY", "standin-key");
    env_.set("ANTHROPIC_MODEL", "standin-model");
    env_.set("DISABLE_AUTOUPDATER", "1");
    env_.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    // Codex, through a provider of its own settings
    env_.set("PALIMAR_STANDIN_KEY", "standin-key");
    write(home_ / ".codex/config.toml",
          "model = \"standin-model\"\n"
          "model_provider = \"standin\"\n"
          "approval_policy = \"never\"\n"
          "[model_providers.standin]\n"
          "name = \"standin\"\n"
          "base_url = \"" +
              model.origin() +
              "/v1\"\n"
              "wire_api = \"responses\"\n"
              "env_key = \"PALIMAR_STANDIN_KEY\"\n");
    // OpenCode
    env_.set("OPENCODE_DISABLE_MODELS_FETCH", "1");
    env_.set("OPENCODE_DISABLE_AUTOUPDATE", "1");
    const Json provider = {
        {"npm", "@ai-sdk/openai-compatible"},
        {"name", "Standin"},
        {"options", {{"baseURL", model.origin() + "/v1"}, {"apiKey", "standin-key"}}},
        {"models", {{"standin-model", {{"name", "Standin model"}}}}}};
    write(home_ / ".config/opencode/opencode.json", Json{{"provider", {{"standin", provider}}},
                                                         {"model", "standin/standin-model"},
                                                         {"small_model", "standin/standin-model"},
                                                         {"autoupdate", false},
                                                         {"share", "disabled"}}
                                                        .dump(2));
  }
  ~RealCliProfile() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  RealCliProfile(const RealCliProfile&) = delete;
  RealCliProfile& operator=(const RealCliProfile&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  ScopedEnv env_;
  std::filesystem::path home_;
};

}  // namespace palimar::testing

#pragma once
// How the program talks to GitHub: the settings in github.json, the token in the
// desktop keyring, and two routes for every request: HTTPS to the REST API with the
// token, or the user's own logged-in `gh` command-line tool.
//
// The token only ever travels to the API's origin: a request for any other address is
// refused on both routes (also when the address came from one of GitHub's answers), and
// a redirect that leaves the origin loses the Authorization header.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace palimar::git {

namespace fs = std::filesystem;

struct GithubConfig {
  std::string token;       // from the keyring; never written to github.json
  std::string file_token;  // a token an older github.json still held; only moved out
  std::string sync_repo;   // "owner/repo"
  std::string login;       // the account last confirmed
  std::string mode;        // "token", "gh" or empty
};

// Where requests go. The defaults are GitHub's own; tests point them at a local server.
struct GithubEndpoint {
  std::string api_root = "https://api.github.com";
  std::string web_host = "github.com";
  std::string extra_trust_anchor_pem;  // beside the system roots, for a test server
};

inline constexpr std::string_view kGithubTokenAccount = "github-token";
inline constexpr std::string_view kGhInstallPage = "https://cli.github.com/";

fs::path github_config_path();
GithubConfig load_github_config();
// The token (when not empty) to the keyring first, then github.json written atomically
// with "sync_repo", "login" and "mode". A damaged file is moved aside before the write.
Status save_github_config(const GithubConfig& config);

// The GithubStatus object for the page; never carries the token.
OrderedJson github_status();

bool gh_available();
std::optional<std::string> gh_login();
// Standard output of gh with `args`, or "无法运行 GitHub CLI（gh）：{}" / "gh 命令失败：{}".
Result<std::string> run_gh(const std::vector<std::string>& args);
std::string gh_api_path(std::string_view url, const GithubEndpoint& github = {});

// A failed GitHub request: the text for the page and, when GitHub answered, its status.
struct GithubError {
  std::string message;
  int status = 0;
};

template <class T>
struct GithubResult {
  std::optional<T> value;
  GithubError error;
  bool ok() const { return value.has_value(); }
};

GithubResult<Json> gh_api_get(std::string_view endpoint);
GithubResult<Json> gh_api_put(std::string_view endpoint, const Json& body);

// One HTTPS request to the API with the token; refused for an address outside the API.
struct GithubHttpAnswer {
  int status = 0;
  std::string body;
};
Result<GithubHttpAnswer> github_https_request(std::string_view method, std::string_view url,
                                              std::string_view token, const std::string& body,
                                              const GithubEndpoint& github = {});

GithubResult<Json> github_token_get(std::string_view token, std::string_view url,
                                    const GithubEndpoint& github = {});
// GET through the configured route: gh when chosen (or no token but gh is there), else
// the token.
GithubResult<Json> github_get(const GithubConfig& config, std::string_view url,
                              const GithubEndpoint& github = {});

// True when an address lies on the API's origin (the only place a token may go).
bool is_github_api_url(std::string_view url, const GithubEndpoint& github = {});
// Owner and repository names GitHub allows: [A-Za-z0-9_.-]+, neither "." nor "..".
bool is_valid_repo_part(std::string_view part);

}  // namespace palimar::git

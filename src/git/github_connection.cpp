/*
 * Sends GitHub API requests over one of two routes and keeps the settings that choose between
 * them. load_github_config merges github.json with the keyring into a GithubConfig, and github_get
 * uses that object to pick the gh process or an HTTPS request for each call. Both routes end in a
 * GithubResult, whose error status stays 0 when no HTTP status is known. Nothing is cached in
 * memory: the lasting state is the file and the keyring entry, and loading can itself write to
 * both.
 */
#include "git/github_connection.h"

#include <mutex>

#include "common/ascii_case.h"
#include "common/file_io.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/credentials.h"
#include "platform/process.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::git {

namespace {

constexpr std::string_view kUserAgent = "Palimar/0.4 (+local desktop)";
// Used for the head, idle and total timeouts alike, so one exchange, however slowly it trickles
// in, ends within 25 seconds.
constexpr auto kGithubExchangeLimit = std::chrono::seconds(25);
// gh gets no limit of its own; a hung network call must still not hold a task forever.
constexpr auto kGhLimit = std::chrono::seconds(60);
constexpr auto kGhProbeLimit = std::chrono::seconds(10);
// 32 << 20 is 33,554,432 bytes (32 MiB), the cap on an HTTPS answer's body.
constexpr size_t kMaxAnswerBytes = size_t{32} << 20;

// Invalid bytes are replaced before the cut, so the count runs over well-formed text and no
// character is split.
std::string first_chars(std::string_view text, size_t n) {
  return common::truncate_code_points(common::lossy_utf8(text), n);
}

// What github.json held: its fields, or that it is absent or damaged.
struct FileFields {
  // exists without valid means a damaged file, which save_github_config moves aside; neither set
  // means there is nothing to preserve.
  bool exists = false;
  bool valid = false;
  std::string sync_repo, login, mode, token;
};

// Missing keys leave their fields empty and unknown keys are ignored. Fields read before a failure
// may stay filled, so callers must test valid before using them.
FileFields read_config_file(const fs::path& path) {
  FileFields f;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as existing.
  if (!fs::exists(fs::symlink_status(path, ec))) return f;
  f.exists = true;
  const auto text = common::read_regular_file_prefix(path, 1 << 20);
  if (!text) return f;
  auto value = common::parse_json(*text);
  if (!value || !value->is_object()) return f;
  const struct {
    const char* key;
    std::string* into;
  } keys[] = {
      {"sync_repo", &f.sync_repo}, {"login", &f.login}, {"mode", &f.mode}, {"token", &f.token}};
  for (const auto& k : keys) {
    auto it = value->find(k.key);
    if (it == value->end()) continue;
    // One known key holding something other than a string makes the whole file count as damaged.
    if (!it->is_string()) return f;
    *k.into = it->get<std::string>();
  }
  f.valid = true;
  return f;
}

// The caller passes an empty error string and tests that, not the returned value: the JSON text
// "null" also gives a null value, but without an error.
Json parse_or_error(std::string_view text, std::string& error) {
  auto value = common::parse_json(text);
  if (!value) {
    error = value.error();
    return nullptr;
  }
  return std::move(*value);
}

// "(HTTP 404)" in gh's error text gives the status GitHub answered.
int status_in_gh_error(std::string_view text) {
  // The last match is used, in case the message quotes similar text earlier. With the match at 0
  // in "(HTTP 404)", the digits sit at 6 to 8 and the bracket at 9, so at least 10 characters are
  // needed. Any other shape gives 0.
  const size_t at = text.rfind("(HTTP ");
  if (at == std::string_view::npos || at + 10 > text.size()) return 0;
  const std::string_view digits = text.substr(at + 6, 3);
  if (text[at + 9] != ')') return 0;
  int status = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

struct GhRun {
  std::string out;
  GithubError error;
  bool ok = false;
};

// Each early return leaves ok false with a message set. A failure to start, a timeout and a
// failing exit are told apart in that order, and only the last can carry an HTTP status.
GhRun gh_run(const std::vector<std::string>& args, std::optional<std::string> input) {
  platform::ProcessOptions o;
  o.argv.push_back("gh");
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}};
  // Without input, gh is still given an explicit empty standard input.
  o.stdin_data = input ? std::move(input) : std::optional<std::string>(std::string());
  o.timeout = kGhLimit;
  o.new_session = true;  // no controlling terminal: gh can never ask for anything
  GhRun run;
  auto r = platform::run_process(o);
  if (!r) {
    run.error.message = "无法运行 GitHub CLI（gh）：" + r.error();
    return run;
  }
  if (r->timed_out) {
    run.error.message = "gh 命令失败：超过 " + std::to_string(kGhLimit.count()) + " 秒没有结束";
    return run;
  }
  if (!r->succeeded()) {
    const std::string err = std::string(common::trim(common::lossy_utf8(r->err)));
    run.error.message = "gh 命令失败：" + common::truncate_code_points(err, 240);
    // Read from the whole error text, because the 240-character cut above could drop a status that
    // stands at the end.
    run.error.status = status_in_gh_error(err);
    return run;
  }
  run.out = common::lossy_utf8(r->out);
  run.ok = true;
  return run;
}

GithubResult<Json> parsed_gh_answer(GhRun run) {
  GithubResult<Json> result;
  if (!run.ok) {
    result.error = std::move(run.error);
    return result;
  }
  std::string error;
  Json value = parse_or_error(run.out, error);
  if (!error.empty()) {
    result.error.message = "解析 gh 响应失败：" + error;
    return result;
  }
  result.value = std::move(value);
  return result;
}

GithubResult<Json> refused_address() {
  GithubResult<Json> r;
  r.error.message = "请求 GitHub 失败：地址不在 GitHub API 之内，已拒绝";
  return r;
}

}  // namespace

// "." and ".." consist of allowed characters but would act as path steps inside a URL, so they are
// refused by name.
bool is_valid_repo_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return common::is_ascii_name(part, "_.-");
}

// Compares origins only, so every path on the API host passes. Without the empty test, two
// addresses that both yield an empty origin would count as equal.
bool is_github_api_url(std::string_view url, const GithubEndpoint& github) {
  const std::string origin = net::http_origin(github.api_root);
  return !origin.empty() && net::http_origin(common::trim(url)) == origin;
}

fs::path github_config_path() { return store::data_dir() / "github.json"; }

GithubConfig load_github_config() {
  GithubConfig config;
  const FileFields file = read_config_file(github_config_path());
  if (file.valid) {
    config.sync_repo = file.sync_repo;
    config.login = file.login;
    config.mode = file.mode;
    config.file_token = file.token;
  }
  // Two checks: the keyring could be read, and it held an entry. Failing either leaves the token
  // empty without reporting an error.
  if (auto stored = platform::read_credential(kGithubTokenAccount); stored && *stored) {
    config.token = **stored;
  }
  // A token in the file wins over the keyring's. It is dropped from the file only once the keyring
  // has accepted it; if that fails, the file stays as it is, the token still works for this run
  // and the next load tries again.
  if (!config.file_token.empty()) {
    config.token = config.file_token;
    if (platform::store_credential(kGithubTokenAccount, config.file_token)) {
      config.file_token.clear();
      (void)save_github_config(config);
    }
  }
  return config;
}

Status save_github_config(const GithubConfig& config) {
  // An empty token leaves the stored one alone rather than deleting it. A keyring failure returns
  // here, before github.json is touched.
  if (!config.token.empty()) {
    if (auto probe = platform::read_credential(kGithubTokenAccount); !probe)
      return make_error("无法访问系统密钥环：" + probe.error());
    if (Status s = platform::store_credential(kGithubTokenAccount, config.token); !s)
      return make_error("保存 GitHub Token 到系统密钥环失败：" + s.error());
  }
  const fs::path path = github_config_path();
  const FileFields current = read_config_file(path);
  if (current.exists && !current.valid) {
    // Kept for inspection instead of being overwritten.
    if (Status moved = store::move_aside_broken(path, "github"); !moved)
      return make_error("保存 GitHub 配置失败：" + moved.error());
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Built from scratch with three keys, so a token still in the old file disappears with this
  // write.
  OrderedJson out = OrderedJson::object();
  out["sync_repo"] = config.sync_repo;
  out["login"] = config.login;
  out["mode"] = config.mode;
  if (Status s = common::write_file_atomic(path, common::dump_json_pretty(out), fs::perms(0600));
      !s)
    return make_error("保存 GitHub 配置失败：" + s.error());
  return {};
}

// Shows only that gh starts and exits successfully within the probe limit, not that anyone is
// logged in; gh_login finds that out.
bool gh_available() {
  platform::ProcessOptions o;
  o.argv = {"gh", "--version"};
  o.env = {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}};
  o.timeout = kGhProbeLimit;
  o.new_session = true;
  o.max_output = 4096;
  auto r = platform::run_process(o);
  return r && r->succeeded();
}

Result<std::string> run_gh(const std::vector<std::string>& args) {
  GhRun run = gh_run(args, std::nullopt);
  if (!run.ok) return make_error(run.error.message);
  return run.out;
}

std::optional<std::string> gh_login() {
  if (!gh_available()) return std::nullopt;
  auto out = run_gh({"api", "user", "--jq", ".login"});
  if (!out) return std::nullopt;
  std::string login(common::trim(*out));
  if (login.empty()) return std::nullopt;
  return login;
}

std::string gh_api_path(std::string_view url, const GithubEndpoint& github) {
  std::string_view rest = common::trim(url);
  const std::string root = github.api_root;
  const std::string https_form = root + "/";
  std::string http_form = https_form;
  if (http_form.starts_with("https://")) http_form.replace(0, 8, "http://");
  while (rest.starts_with(https_form)) rest.remove_prefix(https_form.size());
  while (rest.starts_with(http_form)) rest.remove_prefix(http_form.size());
  return std::string(rest);
}

// The endpoint goes to gh as given; github_get checks the address before it calls this.
GithubResult<Json> gh_api_get(std::string_view endpoint) {
  return parsed_gh_answer(gh_run({"api", std::string(endpoint)}, std::nullopt));
}

// The body travels through standard input ("--input -"), which keeps it out of the argument list.
GithubResult<Json> gh_api_put(std::string_view endpoint, const Json& body) {
  return parsed_gh_answer(gh_run({"api", "--method", "PUT", std::string(endpoint), "--input", "-"},
                                 common::dump_json(body)));
}

// Any HTTP status is a successful result here, 404 included; an error means the address was
// refused or the exchange failed. Callers judge the status themselves, as github_token_get does.
Result<GithubHttpAnswer> github_https_request(std::string_view method, std::string_view url,
                                              std::string_view token, const std::string& body,
                                              const GithubEndpoint& github) {
  if (!is_github_api_url(url, github)) return make_error("地址不在 GitHub API 之内，已拒绝");
  net::HttpClientOptions o;
  o.head_timeout = kGithubExchangeLimit;
  o.idle_timeout = kGithubExchangeLimit;
  o.total_timeout = kGithubExchangeLimit;
  o.max_body_bytes = kMaxAnswerBytes;
  o.plain_http = net::PlainHttp::kRefused;
  // GitHub moves renamed repositories with redirects; the client drops the token as soon
  // as one leaves the API's origin.
  o.max_redirects = 3;
  o.extra_trust_anchor_pem = github.extra_trust_anchor_pem;
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(common::trim(url));
  request.headers = {{"User-Agent", std::string(kUserAgent)},
                     {"Authorization", "Bearer " + std::string(token)},
                     {"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  auto answer = net::http_fetch(o, request);
  PALIMAR_TRY(answer);
  return GithubHttpAnswer{answer->status, std::move(answer->body)};
}

GithubResult<Json> github_token_get(std::string_view token, std::string_view url,
                                    const GithubEndpoint& github) {
  GithubResult<Json> result;
  auto answer = github_https_request("GET", url, token, "", github);
  if (!answer) {
    result.error.message = "请求 GitHub 失败：" + answer.error();
    return result;
  }
  if (answer->status < 200 || answer->status > 299) {
    result.error.message =
        "GitHub API " + std::to_string(answer->status) + "：" + first_chars(answer->body, 240);
    result.error.status = answer->status;
    return result;
  }
  std::string error;
  Json value = parse_or_error(answer->body, error);
  if (!error.empty()) {
    result.error.message = "解析 GitHub 响应失败：" + error;
    return result;
  }
  result.value = std::move(value);
  return result;
}

GithubResult<Json> github_get(const GithubConfig& config, std::string_view url,
                              const GithubEndpoint& github) {
  // Checked before a route is chosen, so it covers both.
  if (!is_github_api_url(url, github)) return refused_address();
  // The "gh" mode wins even when a token is set. Without it the token comes first, and gh is
  // probed only as the last resort, since the probe starts a process.
  if (config.mode == "gh") return gh_api_get(gh_api_path(url, github));
  if (!config.token.empty()) return github_token_get(config.token, url, github);
  if (gh_available()) return gh_api_get(gh_api_path(url, github));
  GithubResult<Json> r;
  r.error.message = "请先在设置中配置 GitHub Token，或使用本机已登录的 gh";
  return r;
}

OrderedJson github_status() {
  const GithubConfig config = load_github_config();
  const bool available = gh_available();
  std::string gh_user;
  if (available) gh_user = gh_login().value_or("");
  std::string hint;
  // Shorter tokens get no hint; the test also keeps the unsigned n - 4 below from wrapping around.
  if (common::count_code_points(config.token) >= 4) {
    // The last four characters, counted as characters rather than bytes.
    const size_t n = common::count_code_points(config.token);
    std::string tail;
    size_t pos = 0, index = 0;
    // With 10 characters, n - 4 is 6, so those at indexes 6 to 9 are kept.
    while (pos < config.token.size()) {
      const char32_t cp = common::decode_utf8(config.token, pos);
      if (index++ >= n - 4) common::append_utf8(tail, cp);
    }
    hint = "\u2022\u2022\u2022\u2022" + tail;
  }
  // Follows the same order as github_get, so the page sees the route a request would take, not
  // just the saved setting. Empty means no route is available.
  std::string mode;
  if (config.mode == "gh") {
    mode = "gh";
  } else if (!config.token.empty()) {
    mode = "token";
  } else if (available) {
    mode = "gh";
  }
  OrderedJson status = OrderedJson::object();
  status["tokenSet"] = !config.token.empty();
  status["tokenHint"] = hint;
  status["syncRepo"] = config.sync_repo;
  // The saved account takes precedence; gh's login fills in only when none was saved.
  status["login"] = config.login.empty() ? gh_user : config.login;
  status["mode"] = mode;
  status["ghAvailable"] = available;
  status["ghLogin"] = gh_user;
  return status;
}

}  // namespace palimar::git

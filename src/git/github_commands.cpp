/*
 * Carries out the GitHub actions: saving and testing the login, looking for a newer release,
 * summarising a project's repository, and copying the ledger to and from a sync repository. The
 * actions share the stored config, which decides whether a request goes out with the saved token
 * or through the gh program. An upload needs a repository that GitHub reports as private and in
 * whose root no source markers were found; a pull appends the remote lines the local ledger lacks
 * and marks the objects among them as untrusted. Repository names are checked before they become
 * part of a request path, and helpers turn missing or mistyped JSON members into null or a
 * fallback.
 */
#include "git/github_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "common/ascii_case.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "common/version.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace palimar::git {

namespace {

// Counts the ledger's raw bytes, before base64 makes them a third longer: 900000 bytes become
// 1200000 characters in the request. The refusal text in github_sync names this limit as 900KB.
constexpr size_t kMaxSyncedLedger = 900000;

std::string api(const GithubEndpoint& github, std::string_view path) {
  return github.api_root + std::string(path);
}

// "owner/repo" with exactly one "/" and names GitHub allows; the trimmed text when so.
std::optional<std::string> checked_repo(std::string_view text) {
  const std::string repo(common::trim(text));
  const size_t slash = repo.find('/');
  if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos)
    return std::nullopt;
  if (!is_valid_repo_part(repo.substr(0, slash)) || !is_valid_repo_part(repo.substr(slash + 1)))
    return std::nullopt;
  return repo;
}

// The order matters for cost: gh is looked for only when neither the mode nor a token settles the
// question. Mode "gh" is accepted here without checking that the program is still installed.
bool transport_available(const GithubConfig& config) {
  return config.mode == "gh" || !config.token.empty() || gh_available();
}

// Accepts a value of any type, so lookups can be chained without a type check at each step. The
// pointer refers into `value` and is valid only as long as that lives unchanged.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string string_or(const Json& value, const char* key, std::string fallback) {
  const Json* v = member(value, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// The JSON library also calls unsigned numbers integers, so the signed case has to exclude them
// and the unsigned one gets its own range check. A number above the int64 maximum gives nothing
// instead of wrapping to a negative, and a fraction such as 3.0 gives nothing too.
std::optional<int64_t> int64_member(const Json& value, const char* key) {
  const Json* v = member(value, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

// The names in the repository's root, in GitHub's order; empty when it cannot be read.
std::vector<std::string> root_listing(const GithubConfig& config, const std::string& repo,
                                      const GithubEndpoint& github) {
  std::vector<std::string> names;
  auto answer = github_get(config, api(github, "/repos/" + repo + "/contents/"), github);
  if (!answer.ok() || !answer.value->is_array()) return names;
  for (const Json& item : *answer.value) {
    const Json* name = member(item, "name");
    if (name && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::vector<std::string> code_markers(const std::vector<std::string>& names) {
  std::vector<std::string> markers;
  for (const auto& n : names) {
    if (is_code_marker_name(n)) markers.push_back(n);
  }
  return markers;
}

// An absent object, a missing member or a value that is not a boolean counts as not private, so an
// unclear answer blocks the upload in github_sync.
bool is_private(const std::optional<Json>& repo_object) {
  if (!repo_object) return false;
  const Json* p = member(*repo_object, "private");
  return p && p->is_boolean() && p->get<bool>();
}

// The ledger's bytes as they are (at most a little past `cap`): a missing file is empty,
// an unreadable one an error (never an empty upload that would wipe the remote copy).
Result<std::string> read_ledger_bytes(size_t cap) {
  const fs::path path = store::ledger_path();
  // Without O_NONBLOCK, opening a FIFO at this path would wait for a writer and hang before the
  // file type check below could refuse it. For a regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return make_error("读取本地账本失败：" + common::errno_text(errno));
  }
  // Closes the descriptor on each of the returns below, the error ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error("读取本地账本失败：" + common::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return make_error("读取本地账本失败：不是普通文件");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("读取本地账本失败：" + common::errno_text(errno));
    }
    bytes.append(buffer, static_cast<size_t>(n));
    // Past the cap the rest does not matter to the caller (the sync refuses anyway).
    if (bytes.size() > cap) break;
  }
  return bytes;
}

// What is uploaded: the ledger's bytes read under the ledger lock, so none of our own
// appends lands halfway, and without a last line that has no LF yet, which is an agent's
// line still being written. `size` is the whole file's, for the size limit.
struct UploadedLedger {
  std::string bytes;
  size_t size = 0;
};

Result<UploadedLedger> read_ledger_for_upload(size_t cap) {
  // The lock is held until this function returns, so it covers the whole read but none of the
  // network traffic that follows.
  auto guard = store::lock_ledger();
  PALIMAR_TRY(guard);
  auto bytes = read_ledger_bytes(cap);
  PALIMAR_TRY(bytes);
  UploadedLedger out{std::move(*bytes), 0};
  // Taken before the unfinished line is cut: "a\nb" uploads as "a\n" with a size of 3. If reading
  // stopped at the cap, this is the number of bytes read, which is above the cap and so enough for
  // the caller's check.
  out.size = out.bytes.size();
  if (!out.bytes.empty() && out.bytes.back() != '\n') {
    const size_t lf = out.bytes.rfind('\n');
    if (lf != std::string::npos) out.bytes.resize(lf + 1);
  }
  return out;
}

// Called after the upload has succeeded, so an answer without a commit address is no error; the
// caller's fallback text is returned in its place.
std::string commit_url_or(const std::optional<Json>& answer, std::string fallback) {
  if (answer) {
    const Json* commit = member(*answer, "commit");
    if (commit) {
      const Json* url = member(*commit, "html_url");
      if (url && url->is_string()) return url->get<std::string>();
    }
  }
  return fallback;
}

// Drops the text up to the first full-width colon, so a caller can put its own prefix before the
// cause without stacking two: "写入失败：磁盘已满" gives "磁盘已满". A text without that colon comes back
// whole.
std::string reason_of(const std::string& error) {
  const std::string_view sep = "：";
  const size_t at = error.find(sep);
  return at == std::string::npos ? error : error.substr(at + sep.size());
}

// The caller must have checked that `item` is an object with a string "sha" and a "commit" member,
// because both are indexed here without a test. "commit" itself may be of any type.
OrderedJson commit_to_json(const Json& item) {
  const std::string sha = item["sha"].get<std::string>();
  const Json& commit = item["commit"];
  std::string message = string_or(member(commit, "message") ? commit : Json(), "message", "");
  // Keeps only the subject line: "fix\r\n\r\nbody" becomes "fix".
  if (const size_t lf = message.find('\n'); lf != std::string::npos) {
    message.resize(lf);
    if (!message.empty() && message.back() == '\r') message.pop_back();
  }
  std::string author = "unknown";
  const Json* author_object = member(item, "author");
  const Json* commit_author = member(commit, "author");
  // GitHub sends a null "author" when the commit's e-mail belongs to no account; the name written
  // in the commit then stands in, and "unknown" comes last.
  if (author_object && member(*author_object, "login") && (*author_object)["login"].is_string()) {
    author = (*author_object)["login"].get<std::string>();
  } else if (commit_author && member(*commit_author, "name") &&
             (*commit_author)["name"].is_string()) {
    author = (*commit_author)["name"].get<std::string>();
  }
  OrderedJson out = OrderedJson::object();
  out["sha"] = sha;
  out["short"] = common::truncate_code_points(sha, 7);
  out["message"] = message;
  out["author"] = author;
  out["date"] = commit_author ? string_or(*commit_author, "date", "") : std::string();
  out["url"] = string_or(item, "html_url", "");
  return out;
}

std::optional<OrderedJson> issue_to_json(const Json& item, bool is_pr) {
  if (!item.is_object()) return std::nullopt;
  const auto number = int64_member(item, "number");
  const Json* title = member(item, "title");
  const Json* state = member(item, "state");
  if (!number || !title || !title->is_string() || !state || !state->is_string())
    return std::nullopt;
  // GitHub's issues endpoint also returns pull requests, told apart by this member. They are
  // dropped here because the view lists them on their own, so the issue list can be shorter than
  // the page asked for.
  if (!is_pr && item.contains("pull_request")) return std::nullopt;
  OrderedJson out = OrderedJson::object();
  out["number"] = *number;
  out["title"] = title->get<std::string>();
  out["state"] = state->get<std::string>();
  const Json* user = member(item, "user");
  out["user"] = user ? string_or(*user, "login", "") : std::string();
  out["url"] = string_or(item, "html_url", "");
  out["isPr"] = is_pr;
  out["updatedAt"] = string_or(item, "updated_at", "");
  return out;
}

// Replaces per code point, not per byte, so "我的Mac" becomes "--Mac" and not six dashes and "Mac".
// The characters kept are single ASCII bytes, which is why copying the one byte at `before` is
// enough. Neither a slash nor a dot can get through, so the result stays one path segment.
std::string sanitize_device(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t before = pos;
    const char32_t cp = common::decode_utf8(name, pos);
    const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                      (cp >= '0' && cp <= '9') || cp == '-' || cp == '_';
    if (keep) {
      out += name[before];
    } else {
      out += '-';
    }
  }
  return out;
}

}  // namespace

// An absent or blank token leaves the stored one alone, so the repository can be saved without
// entering the token again. A new token clears the login, which belonged to the old one, and
// switches the mode away from gh. A blank `sync_repo`, in contrast, does clear the stored
// repository.
Result<OrderedJson> github_save(const std::optional<std::string>& token,
                                const std::optional<std::string>& sync_repo) {
  GithubConfig config = load_github_config();
  if (token) {
    const std::string trimmed(common::trim(*token));
    if (!trimmed.empty()) {
      config.token = trimmed;
      config.login.clear();
      config.mode = "token";
    }
  }
  if (sync_repo) config.sync_repo = std::string(common::trim(*sync_repo));
  PALIMAR_TRY(save_github_config(config));
  return github_status();
}

Result<OrderedJson> github_use_gh() {
  if (!gh_available()) {
    return make_error("没有检测到 GitHub CLI。先安装 gh（" + std::string(kGhInstallPage) +
                      "），再运行 gh auth login");
  }
  auto login = gh_login();
  if (!login) {
    return make_error("gh 还没有登录。请在终端运行 gh auth login，完成后再点一次「使用 gh 登录」");
  }
  // Reached only once gh has named a login, so a failed attempt leaves the stored config as it
  // was. A stored token is kept; github_test and github_sync pass over it while the mode is "gh".
  GithubConfig config = load_github_config();
  config.mode = "gh";
  config.login = *login;
  PALIMAR_TRY(save_github_config(config));
  return github_status();
}

// Tests the way the config would go: the token first unless the mode is "gh", otherwise gh. A
// token that GitHub refuses ends in an error without trying gh. Success is also saved: the login
// is stored, and success through gh sets the mode to "gh", even where gh was only the substitute
// for a missing token.
Result<std::string> github_test(const GithubEndpoint& github) {
  GithubConfig config = load_github_config();
  if (config.mode != "gh" && !config.token.empty()) {
    auto answer = github_token_get(config.token, api(github, "/user"), github);
    if (!answer.ok()) return make_error(answer.error.message);
    const Json* login = member(*answer.value, "login");
    config.login = login && login->is_string() ? login->get<std::string>() : "unknown";
    PALIMAR_TRY(save_github_config(config));
    return config.login;
  }
  if (config.mode != "gh" && !gh_available())
    return make_error("尚未配置 GitHub：粘贴 Token，或安装并登录 gh 后点「使用 gh 登录」");
  auto login = gh_login();
  if (!login) return make_error("gh 还没有登录：在终端运行 gh auth login");
  config.login = *login;
  config.mode = "gh";
  PALIMAR_TRY(save_github_config(config));
  return *login;
}

Result<std::string> github_check_update(std::string_view current_version,
                                        const GithubEndpoint& github) {
  const GithubConfig config = load_github_config();
  if (!transport_available(config)) return make_error("请先配置 GitHub Token 或使用 gh 登录");
  const auto repo = checked_repo(config.sync_repo);
  if (!repo) return make_error("请先在设置中填写发布仓库（owner/repo）");
  const std::string current(current_version);

  auto releases =
      github_get(config, api(github, "/repos/" + *repo + "/releases?per_page=1"), github);
  if (!releases.ok()) {
    // A repository that cannot be found is reported as a normal result text, while other failures
    // are returned as errors.
    if (releases.error.status == 404)
      return "仓库 " + *repo + " 不存在或不可访问，无法检查更新（当前 " + current + "）。";
    return make_error(releases.error.message);
  }
  if (releases.value->is_array() && !releases.value->empty()) {
    const Json& first = (*releases.value)[0];
    const std::string tag = string_or(first, "tag_name", "unknown");
    const std::string url = string_or(first, "html_url", "");
    if (common::is_newer_version(tag, current))
      return "发现新版本 " + tag + "（当前 " + current + "）：" + url;
    return "已是最新：" + tag + "（当前 " + current + "）" + url;
  }
  // Serves three cases below: the tags request answers 404, the list is empty, or the first tag
  // has no usable name.
  const std::string none = "仓库 " + *repo + " 还没有 Release 或 Tag（当前 " + current + "）。";
  auto tags = github_get(config, api(github, "/repos/" + *repo + "/tags?per_page=1"), github);
  if (!tags.ok()) {
    if (tags.error.status == 404) return none;
    return make_error(tags.error.message);
  }
  if (tags.value->is_array() && !tags.value->empty()) {
    const Json* name = member((*tags.value)[0], "name");
    if (name && name->is_string()) {
      const std::string tag = name->get<std::string>();
      if (common::is_newer_version(tag, current))
        return "仓库还没有 Release；最新 Tag " + tag + " 高于当前 " + current + "。";
      return "仓库还没有 Release；最新 Tag " + tag + "（当前 " + current + "）。";
    }
  }
  return none;
}

std::optional<std::pair<std::string, std::string>> parse_github_remote(
    std::string_view url, const GithubEndpoint& github) {
  std::string_view text = common::trim(url);
  const std::string host = github.web_host;
  const size_t at = text.find(host);
  // An empty host would be found at position 0 of any text, so it is ruled out explicitly.
  if (host.empty() || at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + host.size());
  while (!text.empty() && (text.front() == ':' || text.front() == '/')) text.remove_prefix(1);
  while (text.ends_with(".git")) text.remove_suffix(4);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  std::string owner(common::trim(text.substr(0, slash)));
  std::string name(common::trim(rest));
  // Only names GitHub itself allows: these go into request paths.
  if (!is_valid_repo_part(owner) || !is_valid_repo_part(name)) return std::nullopt;
  return std::pair{std::move(owner), std::move(name)};
}

Result<OrderedJson> github_repo_view(const std::string& remote_url, const GithubEndpoint& github) {
  const GithubConfig config = load_github_config();
  if (!transport_available(config))
    return make_error("请先在设置中配置 GitHub Token，或使用本机已登录的 gh");
  const auto parsed = parse_github_remote(remote_url, github);
  if (!parsed) return make_error("该项目的 remote 不是 GitHub 仓库（或无法解析 owner/repo）");
  const std::string base = api(github, "/repos/" + parsed->first + "/" + parsed->second);
  auto repo = github_get(config, base, github);
  // Only this first request is essential. If the commits, pulls or issues cannot be fetched, their
  // list stays empty and the rest of the view is still returned.
  if (!repo.ok()) return make_error(repo.error.message);
  auto commits = github_get(config, base + "/commits?per_page=15", github);
  auto pulls = github_get(config, base + "/pulls?state=all&per_page=10&sort=updated", github);
  auto issues = github_get(config, base + "/issues?state=open&per_page=10&sort=updated", github);

  const Json& r = *repo.value;
  OrderedJson view = OrderedJson::object();
  view["owner"] = parsed->first;
  view["repo"] = parsed->second;
  view["url"] = string_or(r, "html_url", "");
  view["stars"] = int64_member(r, "stargazers_count").value_or(0);
  view["defaultBranch"] = string_or(r, "default_branch", "main");
  view["openIssues"] = int64_member(r, "open_issues_count").value_or(0);
  OrderedJson commit_list = OrderedJson::array();
  if (commits.ok() && commits.value->is_array()) {
    for (const Json& item : *commits.value) {
      const Json* sha = member(item, "sha");
      // Establishes what commit_to_json relies on. A non-null `sha` also proves that `item` is an
      // object.
      if (!sha || !sha->is_string() || !item.contains("commit")) continue;
      commit_list.push_back(commit_to_json(item));
    }
  }
  auto issue_list = [](const GithubResult<Json>& answer, bool is_pr) {
    OrderedJson list = OrderedJson::array();
    if (!answer.ok() || !answer.value->is_array()) return list;
    for (const Json& item : *answer.value) {
      if (auto one = issue_to_json(item, is_pr)) list.push_back(std::move(*one));
    }
    return list;
  };
  view["commits"] = std::move(commit_list);
  view["issues"] = issue_list(issues, false);
  view["pulls"] = issue_list(pulls, true);
  view["fetchedAt"] = common::format_rfc3339_local(common::clock().now());
  return view;
}

// The name becomes the ledger's file name in the sync repository, so a device whose name changes
// starts a second remote file and leaves the old one in place. The environment is asked before the
// system's host name, and a value that is not valid UTF-8 is passed over.
std::string sync_device_name() {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(var);
    if (value && common::is_valid_utf8(value)) return sanitize_device(value);
  }
  // One byte is held back from gethostname because a truncated name may come without a terminator;
  // the zeroed array then still supplies one.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && common::is_valid_utf8(host))
    return sanitize_device(host);
  return "device";
}

// Compares whole names without regard to ASCII case: "Cargo.toml" matches, "src2" does not. The
// entries decide both the hint in github_inspect_sync_repo and the refusal in github_sync.
bool is_code_marker_name(std::string_view name) {
  static constexpr std::string_view kMarkers[] = {"src",          "cargo.toml",   "mobile-app",
                                                  "build.gradle", "package.json", "norvane"};
  for (std::string_view marker : kMarkers) {
    if (common::equals_ascii_ci(name, marker)) return true;
  }
  return false;
}

// Looks at a candidate repository without storing or uploading anything. The hint is filled only
// when source markers were found; a public repository without them gets an empty hint, so callers
// have to read "private" as well.
Result<OrderedJson> github_inspect_sync_repo(std::string_view repo_text,
                                             const GithubEndpoint& github) {
  const GithubConfig config = load_github_config();
  if (!transport_available(config)) return make_error("请先配置 GitHub Token 或使用 gh 登录");
  const auto repo = checked_repo(repo_text);
  if (!repo) return make_error("同步仓库需填写 owner/repo");
  auto object = github_get(config, api(github, "/repos/" + *repo), github);
  if (!object.ok()) return make_error(object.error.message);
  const bool priv = is_private(object.value);
  const auto names = root_listing(config, *repo, github);
  const auto markers = code_markers(names);
  bool has_ledger = false;
  for (const auto& n : names) has_ledger = has_ledger || n == "ledger";
  std::string hint;
  if (!markers.empty()) {
    hint = "这个仓库根目录有项目源码（" + common::join(markers, "、") +
           "）。账本会以 ledger/<设备>.jsonl 提交到同一分支：会混进代码历史" +
           (priv ? "" : "，而且它是公开仓库，速记内容会被公开") +
           "。同步已被阻止，请换一个独立的私有仓库。";
  }
  OrderedJson check = OrderedJson::object();
  check["fullName"] = std::string(common::trim(repo_text));
  check["private"] = priv;
  check["hasCode"] = !markers.empty();
  check["hasLedger"] = has_ledger;
  check["hint"] = hint;
  return check;
}

// The local ledger is read and measured first, so an unreadable or oversized one costs no request.
// The repository checks follow, and the ledger's content leaves the machine only in the final PUT.
// Each device writes its own file, so two devices do not overwrite each other as long as their
// names differ.
Result<std::string> github_sync(const GithubEndpoint& github) {
  const GithubConfig config = load_github_config();
  if (!transport_available(config)) return make_error("请先配置 GitHub Token 或使用 gh 登录");
  auto read = read_ledger_for_upload(kMaxSyncedLedger);
  PALIMAR_TRY(read);
  if (read->size > kMaxSyncedLedger)
    return make_error("账本超过 900KB，GitHub Contents API 单文件限制，建议后续拆分同步");
  const std::string device = sync_device_name();
  const auto repo = checked_repo(config.sync_repo);
  if (!repo) return make_error("同步仓库需填写 owner/repo");

  // The ledger goes only into a repository GitHub itself calls private.
  auto object = github_get(config, api(github, "/repos/" + *repo), github);
  if (!object.ok()) return make_error(object.error.message);
  if (!is_private(object.value)) {
    return make_error("「" + *repo +
                      "」不是私有仓库（GitHub 没有报告它为 private），账本不会上传到公开仓库，"
                      "已阻止本次同步。请在设置里换一个独立的私有仓库。");
  }
  const auto markers = code_markers(root_listing(config, *repo, github));
  if (!markers.empty()) {
    return make_error("「" + *repo + "」看起来是项目代码仓库（根目录有 " +
                      common::join(markers, "、") +
                      "）。账本会写进 ledger/<设备>.jsonl，混进代码历史，已阻止本次同步。"
                      "请在设置里换一个独立的私有仓库。");
  }
  const std::string file_path = "ledger/" + device + ".jsonl";
  const std::string address = api(github, "/repos/" + *repo + "/contents/" + file_path);
  Json body = Json::object();
  body["message"] = "chore(palimar): sync ledger from " + device;
  body["content"] = common::base64_encode(read->bytes);

  // Some transport was found above, so without a token and outside mode "gh" it must have been gh.
  // The direct requests below are therefore meant for a config that has a token.
  const bool via_gh = config.mode == "gh" || (config.token.empty() && gh_available());
  if (via_gh) {
    const std::string endpoint = gh_api_path(address, github);
    auto current = gh_api_get(endpoint);
    // Replacing a file through the Contents API needs the sha of the version being replaced, and a
    // first upload has none. A failed read is therefore not an error here: if the file does exist
    // after all, GitHub refuses the PUT that lacks the sha instead of overwriting it.
    if (current.ok()) {
      const Json* sha = member(*current.value, "sha");
      if (sha && sha->is_string()) body["sha"] = sha->get<std::string>();
    }
    auto put = gh_api_put(endpoint, body);
    if (!put.ok()) return make_error(put.error.message);
    return commit_url_or(put.value, "已推送（gh）");
  }

  auto current = github_https_request("GET", address, config.token, "", github);
  // Only a request that got no answer stops the sync. An error status such as 404 passes through,
  // since it is the normal answer before the first upload.
  if (!current) return make_error("读取远程账本失败：" + current.error());
  if (current->status >= 200 && current->status <= 299) {
    auto value = common::parse_json(current->body);
    if (value) {
      const Json* sha = member(*value, "sha");
      if (sha && sha->is_string()) body["sha"] = sha->get<std::string>();
    }
  }
  auto put = github_https_request("PUT", address, config.token, common::dump_json(body), github);
  if (!put) return make_error("推送账本失败：" + put.error());
  // The answer's body is shown to the user, so it is made valid UTF-8 and cut to 240 characters;
  // an error page could be far longer.
  if (put->status < 200 || put->status > 299) {
    return make_error("推送账本失败（" + std::to_string(put->status) + "）：" +
                      common::truncate_code_points(common::lossy_utf8(put->body), 240));
  }
  std::optional<Json> answer;
  if (auto value = common::parse_json(put->body)) answer = std::move(*value);
  return commit_url_or(answer, "已推送");
}

// Goes through the .jsonl files of all devices, this one's own included, and relies on `known` to
// leave out what is already here. Lines are appended as they are met, so an error in a later file
// keeps the earlier ones; the next pull recognises and skips them.
Result<uint64_t> github_pull(const GithubEndpoint& github) {
  const GithubConfig config = load_github_config();
  if (!transport_available(config)) return make_error("请先配置 GitHub Token 或使用 gh 登录");
  const auto repo = checked_repo(config.sync_repo);
  if (!repo) return make_error("同步仓库需填写 owner/repo");
  auto listing = github_get(config, api(github, "/repos/" + *repo + "/contents/ledger"), github);
  if (!listing.ok()) return make_error(listing.error.message);
  if (!listing.value->is_array()) return make_error("远程 ledger 目录不存在或为空");

  // Holds trimmed lines as plain text, so two lines with the same content but different spacing or
  // key order count as different.
  std::unordered_set<std::string> known;
  {
    const auto local = read_ledger_bytes(SIZE_MAX);
    if (local && common::is_valid_utf8(*local)) {
      std::string_view rest = *local;
      while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view line = common::trim(rest.substr(0, lf));
        if (!line.empty()) known.emplace(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
      }
    }
  }

  uint64_t appended = 0;
  for (const Json& item : *listing.value) {
    const Json* name = member(item, "name");
    const Json* url = member(item, "url");
    if (!name || !name->is_string() || !name->get<std::string>().ends_with(".jsonl")) continue;
    if (!url || !url->is_string()) continue;
    // github_get refuses an address outside the API, so a listing cannot send the token
    // anywhere else.
    auto file = github_get(config, url->get<std::string>(), github);
    if (!file.ok()) return make_error(file.error.message);
    const Json* content = member(*file.value, "content");
    if (!content || !content->is_string()) continue;
    // GitHub breaks base64 content into lines, so whitespace is removed before decoding. Content
    // that still does not decode is skipped, and the other files go on.
    std::string packed;
    for (char c : content->get<std::string>()) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t' && c != '\f' && c != '\v') packed += c;
    }
    const auto bytes = common::base64_decode(packed);
    if (!bytes) continue;
    const std::string text = common::lossy_utf8(*bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t lf = rest.find('\n');
      const std::string line(common::trim(rest.substr(0, lf)));
      // Moves on before any of the checks below, because each `continue` would otherwise meet the
      // same line again and never end.
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (line.empty() || known.contains(line)) continue;
      auto value = common::parse_json(line);
      if (!value) continue;
      // Overwrites whatever the remote line says about its own origin and trust, so a line cannot
      // arrive already marked as trusted.
      if (value->is_object()) {
        (*value)["source"] = "remote";
        (*value)["trusted"] = false;
      }
      const std::string written = common::dump_json(*value);
      // The first check compares the remote text, this one the marked form in which it is stored.
      // A remote {"id":"a"} is written as {"id":"a","source":"remote","trusted":false}; on the
      // next pull the raw text is not in the local ledger, and only this check keeps it from being
      // added again.
      if (known.contains(written)) continue;
      // Both forms are remembered, so the same entry in another device's file is appended only
      // once, whether it appears there raw or already marked.
      known.insert(line);
      known.insert(written);
      if (Status s = store::append_ledger_line(written); !s)
        return make_error("写入本地账本失败：" + reason_of(s.error()));
      ++appended;
    }
  }
  return appended;
}

}  // namespace palimar::git

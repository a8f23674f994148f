#include "git/secret_scan.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <filesystem>

#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "git/git_runner.h"
#include "git/repo_status.h"
#include "git/secret_rules.h"

namespace palimar::git {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxUntrackedBytes = 524288;
constexpr size_t kMaxDiffBytes = size_t{512} << 20;

// Counter value after a hunk header: the new side's start minus one.
void read_hunk_start(std::string_view header, uint64_t& counter) {
  size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && common::is_white_space(static_cast<unsigned char>(header[pos])))
      ++pos;
    size_t end = pos;
    while (end < header.size() && !common::is_white_space(static_cast<unsigned char>(header[end])))
      ++end;
    std::string_view word = header.substr(pos, end - pos);
    pos = end;
    if (!word.starts_with("+")) continue;
    while (word.starts_with("+")) word.remove_prefix(1);
    if (const size_t comma = word.find(','); comma != std::string_view::npos)
      word = word.substr(0, comma);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    counter = (ec == std::errc() && p == word.data() + word.size() && n > 0) ? n - 1 : 0;
    return;
  }
}

// A name as git quotes it when it holds a quote, a backslash or a control character:
// "a\"b\tc\303\251" with C escapes and octal bytes.
std::string unquote_c_style(std::string_view quoted) {
  std::string out;
  size_t i = 1;
  while (i < quoted.size() && quoted[i] != '"') {
    char c = quoted[i++];
    if (c != '\\' || i >= quoted.size()) {
      out += c;
      continue;
    }
    c = quoted[i++];
    switch (c) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        if (c >= '0' && c <= '3' && i + 1 < quoted.size()) {
          int v = c - '0';
          for (int k = 0; k < 2 && quoted[i] >= '0' && quoted[i] <= '7'; ++k)
            v = v * 8 + (quoted[i++] - '0');
          out += static_cast<char>(v);
        } else {
          out += c;
        }
    }
  }
  return out;
}

struct Diff {
  std::string text;
  // Empty when the whole diff was read.
  std::string failure;
};

Diff read_diff(const std::string& dir, std::vector<std::string> args) {
  GitCall call;
  call.args = {"-c", "core.quotePath=false"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  call.max_output = kMaxDiffBytes;
  call.timeout = std::chrono::minutes(2);
  auto out = run_git_raw(dir, call);
  if (!out) return {{}, "git diff 失败：" + out.error()};
  if (out->truncated) return {{}, "变更超过 512 MiB，未能读完"};
  return {std::move(out->out), {}};
}

void scan_untracked_file(const std::string& dir, const std::string& name,
                         std::vector<SecretHit>& hits) {
  const fs::path path = fs::path(dir) / name;
  struct stat st {};
  // lstat: a link in the work tree is never followed out of it.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<uint64_t>(st.st_size) > kMaxUntrackedBytes) return;
  auto text = common::read_regular_file_prefix(path, kMaxUntrackedBytes + 1, false);
  if (!text || text->size() > kMaxUntrackedBytes) return;
  // A file that is not text (a NUL byte, stray bytes) can still carry a key.
  const std::string readable = common::lossy_utf8(*text);
  uint64_t number = 0;
  for (std::string_view line : output_lines(readable)) {
    ++number;
    if (auto m = match_secret_rules(line)) hits.push_back({name, number, m->rule, m->preview});
  }
}

std::string now_text() { return common::format_rfc3339_local(common::clock().now()); }

}  // namespace

OrderedJson secret_hit_to_json(const SecretHit& hit) {
  OrderedJson j;
  j["file"] = hit.file;
  j["line"] = hit.line;
  j["rule"] = hit.rule;
  j["preview"] = hit.preview;
  return j;
}

OrderedJson scan_report_to_json(const SecretScanReport& report) {
  OrderedJson j;
  j["project"] = report.project;
  j["files"] = report.files;
  j["lines"] = report.lines;
  OrderedJson hits = OrderedJson::array();
  for (const SecretHit& h : report.hits) hits.push_back(secret_hit_to_json(h));
  j["hits"] = std::move(hits);
  j["clean"] = report.clean();
  j["scannedAt"] = report.scanned_at;
  j["incomplete"] = report.incomplete;
  j["incompleteReason"] = report.incomplete_reason;
  return j;
}

std::vector<SecretHit> scan_diff_for_secrets(std::string_view diff) {
  std::vector<SecretHit> hits;
  std::string file;
  uint64_t counter = 0;
  // Headers are told from content by where they stand: from a file's first header line to
  // its first hunk, and again after a hunk's last line. Inside a hunk every line is
  // content, so an added line that begins "++" is still an added line.
  bool in_hunk = false;
  // Lines are cut straight from the buffer: a big diff has millions, and a list of them
  // would cost more than the scan.
  for (size_t start = 0; start < diff.size();) {
    const void* newline = std::memchr(diff.data() + start, '\n', diff.size() - start);
    const size_t end = newline
                           ? static_cast<size_t>(static_cast<const char*>(newline) - diff.data())
                           : diff.size();
    std::string_view line = diff.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (in_hunk) {
      if (line.starts_with("+")) {
        ++counter;
        if (auto m = match_secret_rules(line.substr(1)))
          hits.push_back({file, counter, std::move(m->rule), std::move(m->preview)});
        continue;
      }
      if (line.starts_with(" ")) {
        ++counter;
        continue;
      }
      if (line.starts_with("-") || line.starts_with("\\")) continue;
      in_hunk = false;
    }
    if (line.starts_with("+++ ")) {
      std::string_view rest = common::trim(line.substr(4));
      std::string name = rest.starts_with("\"") ? unquote_c_style(rest) : std::string(rest);
      if (name.starts_with("b/")) name.erase(0, 2);
      file = std::move(name);
      counter = 0;
    } else if (line.starts_with("@@")) {
      read_hunk_start(line, counter);
      in_hunk = true;
    }
  }
  return hits;
}

SecretHit sensitive_file_hit(const std::string& path) {
  return {path, 0, "sensitive-file", "敏感文件：" + path};
}

SecretScanReport scan_staged_changes(const std::string& dir, const std::string& project_name) {
  SecretScanReport report;
  report.project = project_name;
  const Diff diff = read_diff(dir, {"diff", "--cached", "--no-color", "--text", "--unified=0"});
  report.incomplete = !diff.failure.empty();
  report.incomplete_reason = diff.failure;
  report.hits = scan_diff_for_secrets(diff.text);
  for (const std::string& name : staged_file_names(dir))
    if (is_sensitive_file(name)) report.hits.push_back(sensitive_file_hit(name));
  const auto [lines, files] = staged_change_size(dir);
  report.lines = static_cast<uint64_t>(lines);
  report.files = static_cast<uint64_t>(files);
  report.scanned_at = now_text();
  return report;
}

SecretScanReport scan_project_changes(const std::string& dir, const std::string& project_name) {
  if (!staged_file_names(dir).empty()) return scan_staged_changes(dir, project_name);
  SecretScanReport report;
  report.project = project_name;
  const Diff diff = read_diff(dir, {"diff", "--no-color", "--text", "--unified=0"});
  report.incomplete = !diff.failure.empty();
  report.incomplete_reason = diff.failure;
  report.hits = scan_diff_for_secrets(diff.text);
  std::vector<std::string> touched;
  {
    GitCall call;
    call.args = {"-c", "core.quotePath=false", "diff", "--name-only", "-z"};
    if (auto out = run_git_raw(dir, call))
      for (std::string_view rec : nul_records(out->out)) touched.emplace_back(rec);
  }
  report.lines = static_cast<uint64_t>(count_unstaged_diff_lines(dir));
  for (const std::string& name : untracked_files(dir)) {
    touched.push_back(name);
    scan_untracked_file(dir, name, report.hits);
  }
  for (const std::string& name : touched)
    if (is_sensitive_file(name)) report.hits.push_back(sensitive_file_hit(name));
  report.files = touched.size();
  report.scanned_at = now_text();
  return report;
}

}  // namespace palimar::git

/*
 * Reads git's log as one line per commit and either returns the commits or turns those the ledger
 * lacks into ledger entries. The import first collects the hash-like tags the project already has,
 * then asks git for the size of each remaining commit and appends it. When git's log fails,
 * listing gives an empty list while importing gives an error.
 */
#include "git/commits.h"

#include <charconv>

#include "common/saturating.h"
#include "common/text.h"
#include "git/git_runner.h"
#include "store/ledger.h"

namespace palimar::git {
namespace {

// Must stay the same character as the %x1f in both log formats below.
constexpr char kUnit = '\x1f';

// The last part takes the rest of the line, separators included: with a limit of 5, a subject that
// holds a separator stays whole. At least one part comes back even for an empty line, which is why
// import_commits may read f[0] before it checks the size.
std::vector<std::string_view> split_fields(std::string_view line, size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const size_t at = line.find(kUnit);
    if (at == std::string_view::npos) break;
    parts.push_back(line.substr(0, at));
    line.remove_prefix(at + 1);
  }
  parts.push_back(line);
  return parts;
}

// The whole field has to be a number: "12" and "+12" give 12, while "12x" and an empty field give
// 0. So does the "-" that numstat prints in place of counts for a binary file.
int64_t signed_count(std::string_view field) {
  int64_t v = 0;
  if (field.size() > 1 && field.front() == '+') field.remove_prefix(1);
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  return (field.empty() || ec != std::errc() || end != field.data() + field.size()) ? 0 : v;
}

// The minimum length keeps short tags made of hex letters or digits from matching as the beginning
// of an unrelated hash; a tag such as "v1.2.0" already fails on its letters and dots.
bool is_hex_tag(std::string_view tag) {
  if (tag.size() < 7) return false;
  for (char c : tag)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

struct Numstat {
  int64_t lines = 0;
  int64_t files = 0;
  std::vector<std::string> paths;
};

// The empty format drops the commit header, leaving rows of added, deleted and path;
// quotePath=false keeps non-ASCII paths readable. A row "3\t2\ta.txt" adds 5 to `lines`. If git
// fails, the counts stay zero and the commit is still imported.
Numstat commit_numstat(const std::string& dir, const std::string& hash) {
  Numstat n;
  auto out = run_git(dir, {"-c", "core.quotePath=false", "show", "--numstat", "--format=", hash});
  if (!out) return n;
  for (std::string_view line : output_lines(*out)) {
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    n.lines = common::saturating_add(n.lines, signed_count(line.substr(0, t1)));
    n.lines = common::saturating_add(n.lines, signed_count(line.substr(t1 + 1, t2 - t1 - 1)));
    ++n.files;
    std::string_view path = line.substr(t2 + 1);
    if (const size_t t3 = path.find('\t'); t3 != std::string_view::npos) path = path.substr(0, t3);
    // Only the list of paths is bounded: a commit of 120 files yields 50 paths but `files` = 120.
    if (n.paths.size() < 50) n.paths.emplace_back(path);
  }
  return n;
}

}  // namespace

OrderedJson commit_info_to_json(const CommitInfo& c) {
  OrderedJson j;
  j["hash"] = c.hash;
  j["short"] = c.short_hash;
  j["author"] = c.author;
  j["date"] = c.date;
  j["subject"] = c.subject;
  return j;
}

std::vector<CommitInfo> list_commits(const std::string& dir, uint64_t limit) {
  std::vector<CommitInfo> commits;
  auto out = run_git(dir, {"log", "-" + std::to_string(limit), "--date=iso",
                           "--pretty=format:%H%x1f%h%x1f%an%x1f%ad%x1f%s"});
  if (!out) return commits;
  for (std::string_view line : output_lines(*out)) {
    const auto f = split_fields(line, 5);
    if (f.size() < 5) continue;
    commits.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                       std::string(f[4])});
  }
  return commits;
}

Result<uint64_t> import_commits(const store::Project& project, uint64_t limit) {
  auto log = run_git(project.path, {"log", "-" + std::to_string(limit), "--date=iso-strict",
                                    "--pretty=format:%H%x1f%h%x1f%an%x1f%ad%x1f%s"});
  PALIMAR_TRY(log);
  // Lower-cased because git prints hashes in lower case and the prefix comparison below is
  // case-sensitive.
  std::vector<std::string> known;
  for (const store::LedgerEntry& e : *store::read_ledger())
    if (e.project == project.name && is_hex_tag(e.version_tag))
      known.push_back(common::to_lower(e.version_tag));
  uint64_t imported = 0;
  for (std::string_view line : output_lines(*log)) {
    const auto f = split_fields(line, 5);
    const std::string hash(common::trim(f[0]));
    if (hash.empty() || f.size() < 2) continue;
    bool is_known = false;
    for (const std::string& tag : known)
      if (hash.starts_with(tag)) is_known = true;
    if (is_known) continue;
    const std::string short_hash(common::trim(f[1]));
    const Numstat stat = commit_numstat(project.path, hash);
    store::LedgerEntry entry;
    entry.kind = "git_commit";
    entry.timestamp = f.size() > 3 ? std::string(f[3]) : std::string();
    entry.project = project.name;
    entry.agent = f.size() > 2 && !f[2].empty() ? std::string(f[2]) : "Git";
    entry.summary = f.size() > 4 ? std::string(f[4]) : std::string();
    entry.version_tag = short_hash;
    entry.files_touched = stat.paths;
    entry.change_scale = store::ChangeScale{stat.lines, stat.files};
    auto id = store::append_program_entry(std::move(entry));
    // A failed append ends the import, but entries already appended stay. Running it again skips
    // them by their tag, provided the short hash has at least 7 digits.
    PALIMAR_TRY(id);
    ++imported;
  }
  return imported;
}

}  // namespace palimar::git

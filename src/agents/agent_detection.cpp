/*
 * Builds the agent list in three passes over one vector: catalogue entries probed by path and
 * command, scan records that either support a listed agent or add a new one, and user profiles
 * whose id is still free. run_detection does this without caching, while AgentDetection::detect
 * gathers its inputs inside the single-flight cache and then stores the discovered names under a
 * separate mutex. display_name reads those names, so a discovered id resolves to a name once a
 * detection has run. The free functions at the end forward to one process-wide instance.
 */
#include "agents/agent_detection.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "agents/catalog_match.h"
#include "agents/detection_roots.h"
#include "agents/evidence_scan.h"
#include "agents/name_vocabulary.h"
#include "agents/single_flight_cache.h"
#include "common/ascii_case.h"
#include "common/hash.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::agents {

namespace {

// Catalogue paths fill at most three of the five evidence places, which leaves at least two for
// what the scan finds.
constexpr size_t kMaxCatalogPathEvidence = 3;
constexpr size_t kMaxEvidence = 5;
constexpr std::string_view kProfileDescription = "用户自定义 Agent 档案（agent-profiles.json）";
constexpr std::string_view kDataDirDescription =
    "本机动态发现（数据目录）。桌面客户端通常没有规则落点，目前支持推送人设与任务，不要当作已注入契"
    "约。";

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool path_exists(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

// Duplicates are dropped before the limit is checked, and once five texts are held later ones are
// ignored, so the earliest evidence stays.
void add_evidence(DetectedAgent& agent, const std::string& text) {
  for (const auto& e : agent.evidence) {
    if (e == text) return;
  }
  if (agent.evidence.size() < kMaxEvidence) agent.evidence.push_back(text);
}

// Leading "v" letters are removed first and a digit must follow: "v1.2.3" is tested as "1.2.3" and
// can pass, while "vscode" becomes "scode" and fails, as does a lone "v".
bool looks_like_version(std::string_view word) {
  while (!word.empty() && (word.front() == 'v' || word.front() == 'V')) word.remove_prefix(1);
  if (word.empty() || word.front() < '0' || word.front() > '9') return false;
  return common::is_ascii_name(word, "-._");
}

// Splits on decoded code points rather than bytes, so white space outside ASCII also separates
// words. decode_utf8 moves pos forward, and start keeps where the character began so that its
// original bytes are copied.
std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::string word;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp = common::decode_utf8(s, pos);
    if (common::is_white_space(cp)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.append(s.substr(start, pos - start));
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The remaining kinds (AppData, home folder, running process) can support a catalogue entry but do
// not add an agent of their own.
bool creates_agents(std::string_view kind) {
  return kind == kKindStartMenu || kind == kKindInstallDir || kind == kKindDataDir ||
         kind == kKindUninstall;
}

// An entry gets a record even when nothing is found, with installed left false; a later scan
// record can still set it.
DetectedAgent catalog_record(const CatalogAgent& entry, const PathIndex& index) {
  DetectedAgent a;
  a.id = entry.id;
  a.name = entry.name;
  a.vendor = entry.vendor;
  a.region = entry.region;
  a.category = entry.category;
  a.instruction_file = entry.instruction_file;
  a.supports_hooks = entry.supports_hooks;
  a.description = entry.description;
  for (const auto& pattern : entry.detect_paths) {
    if (a.evidence.size() >= kMaxCatalogPathEvidence) break;
    std::string expanded = store::expand_env_placeholders(pattern);
    if (path_exists(expanded)) a.evidence.push_back(expanded);
  }
  // The entry's command order is a priority: the first one present in the index is taken. Names
  // are lower-cased for the lookup, so the index keys have to be lower case too.
  for (const auto& command : entry.commands) {
    auto hit = index.find(common::to_lower(command));
    if (hit != index.end()) {
      a.command = hit->second;
      break;
    }
  }
  a.installed = !a.evidence.empty() || a.command.has_value();
  return a;
}

std::optional<size_t> choose_catalog_entry(const AgentEvidence& record,
                                           const std::vector<CatalogAgent>& catalog) {
  if (auto m = match_catalog_agent(record.name, catalog)) return m;
  const std::string q = normalize_agent_name(record.name);
  // An empty name would otherwise equal any entry whose name or command also normalizes to
  // nothing.
  if (q.empty()) return std::nullopt;
  for (size_t i = 0; i < catalog.size(); ++i) {
    if (normalize_agent_name(catalog[i].name) == q) return i;
    for (const auto& c : catalog[i].commands) {
      if (normalize_agent_name(c) == q) return i;
    }
  }
  return std::nullopt;
}

// The pointer goes into the vector and is invalidated when the list grows, so callers finish with
// it before the next push_back.
DetectedAgent* find_by_id(std::vector<DetectedAgent>& list, std::string_view id) {
  for (auto& a : list) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

}  // namespace

// Suffixes go first because they hide the version: "Foo Agent 1.2.0 (x64)" becomes "Foo Agent
// 1.2.0" and then "Foo Agent". Inner white space is collapsed to single spaces just when a version
// word was dropped, since the name is then rebuilt from its words.
std::string discovered_display_name(std::string_view raw) {
  std::string name(common::trim(raw));
  while (name.ends_with(" (User)")) name.resize(name.size() - 7);
  while (name.ends_with(" (x64)")) name.resize(name.size() - 6);
  auto words = split_whitespace(name);
  // At least one word is kept, so "4.1 2.0" becomes "4.1" and a name that is nothing but a version
  // stays as it is.
  if (words.size() >= 2 && looks_like_version(words.back())) {
    while (words.size() >= 2 && looks_like_version(words.back())) words.pop_back();
    name.clear();
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) name.push_back(' ');
      name += words[i];
    }
  }
  return common::truncate_code_points(name, 40);
}

std::string discovered_slug(std::string_view display_name) {
  std::string slug;
  size_t pos = 0;
  while (pos < display_name.size()) {
    char32_t cp = common::decode_utf8(display_name, pos);
    if (cp >= '0' && cp <= '9') {
      slug.push_back(static_cast<char>(cp));
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
      // Setting bit 0x20 lower-cases an ASCII letter: 'A' (0x41) becomes 'a' (0x61), and
      // lower-case letters are unchanged.
      slug.push_back(static_cast<char>(cp | 0x20));
    } else if (slug.empty() || slug.back() != '-') {
      // A dash is added only when the slug does not already end in one, so "Foo  Bar+" gives
      // "foo-bar-", and the trimming below makes it "foo-bar".
      slug.push_back('-');
    }
  }
  size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) {
    slug.clear();
  } else {
    slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  }
  if (slug.size() > 40) slug.resize(40);  // ASCII only: bytes are characters
  // A name written wholly in Chinese, for instance, leaves nothing after trimming. The hash keeps
  // such names from sharing the bare id "found-".
  if (slug.empty()) {
    common::SipHasher13 h;
    h.write(display_name);
    h.write_u8(0xFF);
    // A 64-bit value needs at most 16 hexadecimal digits, plus the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h.finish()));
    slug = buf;
  }
  return slug;
}

DetectionResult run_detection(const AgentTables& tables, const PathIndex& index,
                              const std::vector<AgentEvidence>& scan) {
  DetectionResult result;
  auto& list = result.agents;
  const auto catalog = tables.catalog();
  // Catalogue records go in before the scan is read, because the loop below looks them up by id.
  // The same catalog vector is used for matching, so the indices it yields stay valid.
  for (const auto& entry : catalog) list.push_back(catalog_record(entry, index));

  std::map<std::string, std::string> names;
  for (const auto& record : scan) {
    // A match of any kind, even a running process, marks the entry installed. The record ends
    // here, so a known agent is not listed again as a discovered one.
    if (auto i = choose_catalog_entry(record, catalog)) {
      if (DetectedAgent* a = find_by_id(list, catalog[*i].id)) {
        a->installed = true;
        add_evidence(*a, record.evidence);
      }
      continue;
    }
    if (!creates_agents(record.kind)) continue;
    // Outside the catalogue a name needs an agent keyword and must not be an auxiliary program.
    // The keyword test takes the normalized name, the auxiliary test the name as found.
    if (!contains_agent_keyword(normalize_agent_name(record.name)) ||
        is_auxiliary_program(record.name))
      continue;
    std::string display = discovered_display_name(record.name);
    // The id comes from the shortened name, so records named "Foo Agent 1.0" and "Foo Agent 1.1"
    // both give "found-foo-agent"; the second adds its evidence to the first.
    std::string id = "found-" + discovered_slug(display);
    if (DetectedAgent* existing = find_by_id(list, id)) {
      add_evidence(*existing, record.evidence);
      continue;
    }
    DetectedAgent a;
    a.id = id;
    a.name = display;
    a.vendor = "本机发现";
    a.region = "local";
    a.category = "desktop";
    a.installed = true;
    a.evidence = {record.evidence};
    a.instruction_file = "AGENTS.md";
    // Agents known from a data folder get a text warning that no contract should be assumed
    // injected; the others name the kind of trace that revealed them.
    a.description = record.kind == kKindDataDir
                        ? std::string(kDataDirDescription)
                        : "本机动态发现（" + record.kind +
                              "），不在静态注册表中。可以像其他 Agent 一样分配人设、注入契约。";
    list.push_back(std::move(a));
    if (names.emplace(id, display).second) result.discovered_names.emplace_back(id, display);
  }

  const std::string profiles_path = common::lossy_utf8(tables.profiles_path().string());
  for (const auto& profile : tables.user_profiles()) {
    // An agent already listed keeps its record, and of two profiles with one id the first usable
    // one wins.
    if (find_by_id(list, profile.id)) continue;
    std::vector<std::string> existing;
    for (const auto& p : profile.detect_paths) {
      auto path = store::expand_home(p);
      if (!path) continue;
      std::string text = common::lossy_utf8(path->string());
      if (path_exists(text)) existing.push_back(text);
    }
    // A profile is listed when it names an instruction file, a project rule or a skills folder, or
    // when one of its detect paths exists. Missing detect paths alone do not exclude it.
    if (profile.global_instructions.empty() && profile.project_rules.empty() && existing.empty() &&
        profile.skills_dirs.empty()) {
      continue;
    }
    DetectedAgent a;
    a.id = profile.id;
    a.name = profile.name;
    a.vendor = "自定义档案";
    a.region = "local";
    a.category = "custom";
    a.installed = true;
    // Without an existing path, the profiles file itself serves as the evidence for the entry.
    a.evidence = existing.empty() ? std::vector<std::string>{profiles_path} : existing;
    // Project rules take precedence over global instructions, and the first item of the chosen
    // list is used.
    if (!profile.project_rules.empty()) {
      a.instruction_file = profile.project_rules.front();
    } else if (!profile.global_instructions.empty()) {
      a.instruction_file = profile.global_instructions.front();
    } else {
      a.instruction_file = "AGENTS.md";
    }
    a.description =
        common::is_blank(profile.notes) ? std::string(kProfileDescription) : profile.notes;
    list.push_back(std::move(a));
  }
  return result;
}

AgentDetection::AgentDetection(std::shared_ptr<const AgentTables> tables)
    : tables_(std::move(tables)) {}

std::vector<DetectedAgent> AgentDetection::detect() {
  // The discovered names are replaced by each run, not when the cache answers; a waiter
  // shares the run it waited for.
  bool ran = false;
  DetectionResult result = cache_.get([&] {
    ran = true;
    const DetectionRoots roots = detection_roots();
    PathIndex index;
    // The index call gets a view into roots.path_list, so roots has to outlive it.
    index_path_programs(
        index, roots.path_list ? std::optional<std::string_view>(*roots.path_list) : std::nullopt);
    auto scan = scan_agent_evidence();
    return run_detection(*tables_, index, scan);
  });
  if (ran) {
    // The lock is taken after the detection has finished, so name lookups do not wait for folder
    // walks. Clearing and refilling under one lock keeps readers from seeing a half-filled map,
    // and drops names of agents no longer found.
    std::lock_guard lock(names_mutex_);
    discovered_names_.clear();
    for (auto& [id, name] : result.discovered_names) discovered_names_.emplace(id, name);
  }
  // A member of a local object is not moved implicitly on return; std::move saves copying the
  // list.
  return std::move(result.agents);
}

void AgentDetection::invalidate() {
  cache_.invalidate();
  invalidate_evidence_scan();
}

int AgentDetection::waiters() const { return cache_.waiting(); }

std::optional<std::string> AgentDetection::discovered_name(std::string_view id) const {
  std::lock_guard lock(names_mutex_);
  // The map's transparent comparator allows a lookup by string_view without building a string.
  auto it = discovered_names_.find(id);
  if (it == discovered_names_.end()) return std::nullopt;
  return it->second;
}

std::string AgentDetection::display_name(std::string_view id) const {
  if (store::find_catalog_agent(id)) return store::agent_display_name(id);
  if (std::optional<std::string> name = discovered_name(id)) return std::move(*name);
  return std::string(id);
}

AgentDetection& machine_agent_detection() {
  // Never destroyed: a background job may still be detecting while the process exits.
  static auto* detection = new AgentDetection(store_agent_tables());
  return *detection;
}

std::vector<DetectedAgent> detect_agents() { return machine_agent_detection().detect(); }
void invalidate_agent_detection() { machine_agent_detection().invalidate(); }
std::optional<std::string> discovered_agent_name(std::string_view id) {
  return machine_agent_detection().discovered_name(id);
}
std::string agent_display_name(std::string_view id) {
  return machine_agent_detection().display_name(id);
}

}  // namespace palimar::agents

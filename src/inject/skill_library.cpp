/*
 * Reads and writes skills as folders on disk, with no cache between calls. load_skill turns
 * SKILL.md and the folder's top level into a SkillView; save_skill_folder writes the same front
 * matter format back and then loads it again, so the writer and the parser must be changed
 * together. Ids become folder names, so they are checked before a path is built from them.
 * Deletion moves the folder to the backups. Errors come back as values: file system calls here
 * mostly use the error_code overloads.
 */
#include "inject/skill_library.h"

#include <algorithm>
#include <chrono>

#include "common/ascii_case.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/time.h"
#include "inject/files.h"
#include "inject/host.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

// Keeps an id to one path component: separators, "." and ".." could lead out of skills/, and a
// colon can name a drive on Windows. It asks less than check_skill_id, so load_skill can also read
// folders whose names could not be saved through it.
bool is_plain_folder_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("/\\:") == std::string_view::npos;
}

// Best effort: a folder that cannot be opened counts as 0, unreadable files are left out, and an
// error during the walk ends it with the sum so far. Linked folders are not entered.
uint64_t folder_size(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (it->is_regular_file(fec)) {
      const auto size = it->file_size(fec);
      // Stops at the largest value instead of wrapping round to a small one.
      if (!fec) total = common::saturating_add<uint64_t>(total, size);
    }
  }
  return total;
}

// Each pair is a lower-cased name and the item's index in the unsorted list. Only the name is
// compared, and the stable sort leaves equal names in their earlier order.
void sort_by_lower(std::vector<std::pair<std::string, size_t>>& keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The front matter is read line by line, so a line break in a value would start a new key:
// "a\nagents: x" must become "a agents: x", or the skill would gain an agent.
std::string single_line(std::string_view text) { return common::replace_all(text, "\n", " "); }

}  // namespace

OrderedJson skill_view_to_value(const SkillView& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["description"] = s.description;
  j["triggers"] = s.triggers;
  j["agents"] = s.agents;
  j["content"] = s.content;
  j["path"] = s.path;
  j["updatedAt"] = s.updated_at;
  // Built apart and moved in at the end; a skill without attachments gets an empty array, not a
  // missing key.
  OrderedJson files = OrderedJson::array();
  for (const auto& f : s.files) {
    OrderedJson fj = OrderedJson::object();
    fj["name"] = f.name;
    fj["size"] = f.size;
    fj["path"] = f.path;
    fj["isDir"] = f.is_dir;
    files.push_back(std::move(fj));
  }
  j["files"] = std::move(files);
  return j;
}

OrderedJson skill_views_to_value(const std::vector<SkillView>& skills) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& s : skills) arr.push_back(skill_view_to_value(s));
  return arr;
}

Result<SkillView> parse_skill_view(const Json& v) { return skill_view_from_json(v); }

// Builds the path without checking the id, so callers check first, as load_skill and
// attach_skill_file do.
fs::path skill_file_path(std::string_view id) {
  return skills_dir_path() / std::string(id) / "SKILL.md";
}

// Callers should build paths from the returned string, not from their input, which may still carry
// spaces at its ends.
Result<std::string> check_skill_id(std::string_view id) {
  const std::string_view t = common::trim(id);
  if (t.empty()) return make_error("技能 ID 无效");
  if (!common::is_ascii_name(t, "-_")) return make_error("技能 ID 无效");
  return std::string(t);
}

// Gives nullopt for an unusable id or an unreadable SKILL.md. Other trouble, such as an unreadable
// time or folder listing, just leaves that part of the view at its default.
std::optional<SkillView> load_skill(std::string_view id) {
  if (!is_plain_folder_name(id)) return std::nullopt;
  const fs::path file = skill_file_path(id);
  auto text_opt = read_text_opt(file);
  if (!text_opt) return std::nullopt;
  const std::string& text = *text_opt;
  SkillView s;
  s.id = std::string(id);
  std::string front;
  bool has_front = false;
  if (text.starts_with("---")) {
    // For "---\nname: A\n---\n\nBody", rest starts at "name", close is 7, front is "name: A", and
    // after moves from 11 to 13, so the content is "Body". Without a closing "---" line the whole
    // text is the content.
    size_t pos = 3;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    const std::string_view rest = std::string_view(text).substr(pos);
    const size_t close = rest.find("\n---");
    if (close != std::string_view::npos) {
      has_front = true;
      front = std::string(rest.substr(0, close));
      size_t after = close + 4;
      while (after < rest.size() && (rest[after] == '\r' || rest[after] == '\n')) ++after;
      s.content = std::string(rest.substr(after));
    }
  }
  if (!has_front) s.content = text;
  std::string agents_value;
  bool has_agents = false;
  if (has_front) {
    size_t start = 0;
    while (start <= front.size()) {
      size_t nl = front.find('\n', start);
      std::string_view line = std::string_view(front).substr(
          start, nl == std::string::npos ? std::string::npos : nl - start);
      // Files with Windows line ends leave a carriage return on the line.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Splits at the first colon, so later ones stay in the value: "description: Use: now" gives
      // "Use: now". Lines without a colon and unknown keys are skipped, and a repeated key takes
      // its last value.
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string key = common::to_lower(common::trim(line.substr(0, colon)));
        const std::string value(common::trim(line.substr(colon + 1)));
        if (key == "name")
          s.name = value;
        else if (key == "description")
          s.description = value;
        else if (key == "triggers")
          s.triggers = value;
        else if (key == "agents") {
          agents_value = value;
          has_agents = true;
        }
      }
      // The last line has no line break after it, so it is handled before the loop ends here.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  // A missing or empty name falls back to the folder name, so the view has something to show and
  // sort by.
  if (s.name.empty()) s.name = s.id;
  if (has_agents) {
    size_t start = 0;
    while (true) {
      size_t comma = agents_value.find(',', start);
      std::string_view item = common::trim(
          std::string_view(agents_value)
              .substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      // Empty items are dropped: "a, ,b" gives a and b, and an empty value gives no agents.
      if (!item.empty()) s.agents.emplace_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  s.path = path_text(file);
  std::error_code ec;
  const auto mtime = fs::last_write_time(file, ec);
  // When the time cannot be read, updated_at keeps its default and the skill still loads.
  if (!ec) s.updated_at = file_time_rfc3339(mtime);
  // Attachments: the top level of the folder.
  const fs::path dir = file.parent_path();
  fs::directory_iterator it(dir, ec);
  std::vector<SkillFile> files;
  // A folder that cannot be listed gives a skill without attachments instead of a failed load.
  if (!ec) {
    for (const auto& entry : it) {
      std::error_code sec;
      const auto st = fs::status(entry.path(), sec);
      if (sec) continue;
      const std::string name = file_name_text(entry.path());
      SkillFile f;
      f.name = name;
      f.path = path_text(entry.path());
      if (fs::is_regular_file(st)) {
        // The skill's own text is already in content and is not listed as an attachment, whatever
        // the case of its file name.
        if (common::equals_ascii_ci(name, "SKILL.md")) continue;
        const auto size = fs::file_size(entry.path(), sec);
        if (sec) continue;
        f.size = size;
      } else if (fs::is_directory(st)) {
        f.is_dir = true;
        // Folders are listed as one entry with the size of their whole tree; their contents are
        // not listed one by one.
        f.size = folder_size(entry.path());
      } else {
        continue;
      }
      files.push_back(std::move(f));
    }
  }
  // Sorts name and index pairs, then moves the files out in that order. "b.txt", "A.txt", "a.txt"
  // give the keys b.txt/0, a.txt/1, a.txt/2 and the result A.txt, a.txt, b.txt.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < files.size(); ++i) keys.emplace_back(common::to_lower(files[i].name), i);
  sort_by_lower(keys);
  for (const auto& [k, i] : keys) s.files.push_back(std::move(files[i]));
  return s;
}

std::vector<SkillView> load_skill_library() {
  std::vector<SkillView> skills;
  std::error_code ec;
  fs::directory_iterator it(skills_dir_path(), ec);
  if (ec) return skills;
  for (const auto& entry : it) {
    std::error_code dec;
    if (!fs::is_directory(entry.path(), dec)) continue;
    // Folders without a readable SKILL.md are left out and do not stop the listing.
    if (auto s = load_skill(file_name_text(entry.path()))) skills.push_back(std::move(*s));
  }
  // Sorted by the skill's name from the front matter, which may differ from its folder name.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < skills.size(); ++i) keys.emplace_back(common::to_lower(skills[i].name), i);
  sort_by_lower(keys);
  std::vector<SkillView> out;
  for (const auto& [k, i] : keys) out.push_back(std::move(skills[i]));
  return out;
}

// Runs of other characters become one "-": "My  Skill (v2)!" gives "my-skill-v2-", and trimming
// leaves "my-skill-v2". Dashes typed in the name are kept as they are. A name with no usable
// character at all gives an empty string, which the caller must handle.
std::string derive_skill_id(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const char32_t cp = common::decode_utf8(name, pos);
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_' || cp == '-') {
      out.push_back(static_cast<char>(cp));
    } else if (!(!out.empty() && out.back() == '-')) {
      out.push_back('-');
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  out = out.substr(b, e - b + 1);
  // The text is pure ASCII by now, so cutting at 48 bytes cannot split a character.
  if (out.size() > 48) out.resize(48);
  return out;
}

Result<SkillView> save_skill_folder(const SkillView& skill) {
  // A given id means "write to this skill" and may overwrite its SKILL.md; an empty id means a new
  // skill.
  std::string id(common::trim(skill.id));
  if (!id.empty()) {
    auto checked = check_skill_id(id);
    if (!checked.ok()) return checked.failure();
    id = *checked;
  } else {
    id = derive_skill_id(skill.name);
    // A name written wholly in a non-Latin script derives to nothing, so the current time supplies
    // the id.
    if (id.empty()) id = "skill-" + local_stamp("%Y%m%d%H%M%S");
    // A new skill never takes over the folder of a stored one.
    const std::string base = id;
    // If "notes" and "notes-2" are taken, the loop ends at "notes-3". The suffix is added to base,
    // not to the last try.
    for (int n = 2; exists_no_throw(skills_dir_path() / id); ++n)
      id = base + "-" + std::to_string(n);
  }
  const fs::path dir = skills_dir_path() / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建技能目录失败：" + ec.message());
  std::string agents;
  for (size_t i = 0; i < skill.agents.size(); ++i) {
    if (i) agents += ",";
    agents += skill.agents[i];
  }
  // These are the keys load_skill knows, one per line, between the "---" lines it looks for.
  std::string text = "---\n";
  text += "name: " + single_line(common::trim(skill.name)) + "\n";
  text += "description: " + single_line(skill.description) + "\n";
  text += "triggers: " + single_line(skill.triggers) + "\n";
  text += "agents: " + agents + "\n";
  text += "---\n";
  // load_skill drops line breaks before the body, so removing leading space here keeps a saved and
  // reloaded text the same.
  text += std::string(common::trim_start(skill.content));
  if (auto st = write_text(dir / "SKILL.md", text); !st.ok())
    return make_error("保存技能失败：" + st.error());
  // The answer is what the file now says, with the trimmed name, the new time and the attachments
  // already in the folder.
  auto loaded = load_skill(id);
  if (!loaded) return make_error("技能保存后读取失败");
  return std::move(*loaded);
}

Result<SkillView> set_skill_agent(std::string_view id, std::string_view agent_id, bool attached) {
  auto checked = check_skill_id(id);
  if (!checked.ok()) return checked.failure();
  auto skill = load_skill(*checked);
  if (!skill) return make_error("技能不存在");
  // Removing first prevents duplicates: attaching a to [a, b] gives [b, a], with a moved to the
  // end. Detaching an agent that is not listed changes nothing in the list, but SKILL.md is still
  // rewritten.
  std::erase(skill->agents, std::string(agent_id));
  if (attached) skill->agents.emplace_back(agent_id);
  return save_skill_folder(*skill);
}

Status delete_skill_folder(std::string_view id) {
  auto checked = check_skill_id(id);
  if (!checked.ok()) return checked.failure();
  const fs::path dir = skills_dir_path() / *checked;
  // A folder that is already gone counts as deleted, so repeating a deletion succeeds.
  if (!exists_no_throw(dir)) return {};
  const fs::path dest =
      store::backups_dir() / ("skill-" + *checked + "-" + local_stamp(common::kStampSeconds));
  // An earlier backup is not replaced: if the stamped name is taken, the deletion stops here and
  // the skill folder stays in place.
  if (exists_no_throw(dest))
    return make_error("删除技能失败：" + std::make_error_code(std::errc::file_exists).message());
  std::error_code ec;
  // A first deletion on a fresh home finds no backups folder yet.
  fs::create_directories(dest.parent_path(), ec);
  // Moves the whole folder, attachments included. An error from creating the backups folder is not
  // checked above because the move would then fail and report it.
  fs::rename(dir, dest, ec);
  if (ec) return make_error("删除技能失败：" + ec.message());
  return {};
}

// Creates the target before reading the source, so empty folders are copied too. The first error
// ends the copy, and what was copied up to then stays in the target.
Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return make_error("创建附件文件夹失败：" + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return make_error("读取文件夹失败：" + ec.message());
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return make_error("读取文件夹失败：" + ec.message());
    const fs::path src = it->path();
    std::error_code sec;
    // symlink_status does not follow links, so the check below can skip them. Following them could
    // loop for ever or bring in files from outside the source.
    const auto st = fs::symlink_status(src, sec);
    if (sec) return make_error("读取文件夹失败：" + sec.message());
    if (fs::is_symlink(st)) continue;
    const fs::path dst = target / src.filename();
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_recursive(src, dst); !r.ok()) return r;
    } else {
      fs::copy_file(src, dst, fs::copy_options::overwrite_existing, sec);
      if (sec) return make_error("复制附件 " + path_text(src) + " 失败：" + sec.message());
    }
  }
  return {};
}

}  // namespace palimar::inject

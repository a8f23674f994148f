/*
 * Keeps persona pools as two halves that must agree: the list in pools.json, which says who
 * belongs where, and a folder per pool, found from the pool's id. Operations load the whole list,
 * change or search it in memory, and write it back whole if it changed. Views and gathered
 * documents are built by scanning the folders at the time of the call. An agent's private memory
 * file is named from its slug and follows the agent when assign_agent_pool moves it. Deleted pools
 * and pool files go to the backups instead of being erased.
 */
#include "inject/persona_pools.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "common/text.h"
#include "common/time.h"
#include "inject/backups.h"
#include "inject/files.h"
#include "inject/host.h"

namespace palimar::inject {

namespace {

// Works on code points, not bytes, so a character outside the kept set becomes one "-" however
// many bytes it has: "a b/人" gives "a-b--". The result holds no separator and no dot, so it stays
// a single path component.
std::string map_chars(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = common::decode_utf8(text, pos);
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                      (cp >= '0' && cp <= '9') || cp == '-' || cp == '_';
    out.push_back(keep ? static_cast<char>(cp) : '-');
  }
  return out;
}

// Extension after the last "."; a name whose only "." is its first character has none.
std::string extension_lower(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return common::to_lower_ascii(std::string_view(name).substr(dot + 1));
}

// nullopt means the text is not a usable pool list; an empty vector means a valid list without
// pools. "{}" gives the empty vector, while a "pools" value that is not an array gives nullopt.
// One bad entry rejects the whole text, so that a later save does not quietly drop that pool. A
// missing "agents" is accepted as no members.
std::optional<std::vector<PersonaPool>> parse_pools(const std::string& text) {
  auto parsed = common::parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  std::vector<PersonaPool> out;
  auto it = parsed->find("pools");
  if (it == parsed->end()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const auto& p : *it) {
    if (!p.is_object()) return std::nullopt;
    PersonaPool pool;
    auto id = p.find("id");
    auto name = p.find("name");
    if (id == p.end() || !id->is_string() || name == p.end() || !name->is_string())
      return std::nullopt;
    pool.id = id->get<std::string>();
    pool.name = name->get<std::string>();
    if (auto ag = p.find("agents"); ag != p.end()) {
      auto list = common::read_string_list(*ag);
      if (!list.ok()) return std::nullopt;
      pool.agents = *list;
    }
    out.push_back(std::move(pool));
  }
  return out;
}

// The pointer leads into the caller's vector, so it is valid only while that vector is neither
// resized nor destroyed.
const PersonaPool* find_pool(const std::vector<PersonaPool>& pools, std::string_view id) {
  for (const auto& p : pools)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

OrderedJson file_entry_to_value(const PersonaFileEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["size"] = e.size;
  j["modified"] = e.modified;
  j["kind"] = e.kind;
  return j;
}

OrderedJson file_entries_to_value(const std::vector<PersonaFileEntry>& entries) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& e : entries) arr.push_back(file_entry_to_value(e));
  return arr;
}

OrderedJson pool_view_to_value(const PersonaPoolView& v) {
  OrderedJson j = OrderedJson::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["agents"] = v.agents;
  j["dir"] = v.dir;
  j["files"] = file_entries_to_value(v.files);
  return j;
}

OrderedJson pool_views_to_value(const std::vector<PersonaPoolView>& views) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& v : views) arr.push_back(pool_view_to_value(v));
  return arr;
}

fs::path pools_file_path() { return personas_dir_path() / "pools.json"; }

std::vector<PersonaPool> load_persona_pools() {
  auto text = read_text_opt(pools_file_path());
  if (!text) return {};
  return parse_pools(*text).value_or(std::vector<PersonaPool>{});
}

// The given list replaces the stored one entirely, so a caller must pass the pools it did not
// touch as well.
Status save_persona_pools(const std::vector<PersonaPool>& pools) {
  std::error_code ec;
  fs::create_directories(personas_dir_path(), ec);
  if (ec) return make_error("创建人设目录失败：" + ec.message());
  const fs::path path = pools_file_path();
  // This check has to come before the write. load_persona_pools gives an empty list for a damaged
  // file too, and a save built on that list would otherwise replace the file's content for good.
  if (auto current = read_state_for_rewrite(path, parse_pools); !current)
    return make_error("保存人设池失败：" + current.error());
  OrderedJson arr = OrderedJson::array();
  for (const auto& p : pools) {
    OrderedJson j = OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["agents"] = p.agents;
    arr.push_back(std::move(j));
  }
  OrderedJson root = OrderedJson::object();
  root["pools"] = std::move(arr);
  if (auto st = write_text(path, common::dump_json_pretty(root)); !st.ok())
    return make_error("保存人设池失败：" + st.error());
  return {};
}

std::string agent_slug(std::string_view agent_id) { return map_chars(agent_id); }

// The folder depends on the id alone, so renaming a pool moves no files.
fs::path pool_dir_path(std::string_view pool_id) {
  return personas_dir_path() / "pools" / map_chars(pool_id);
}

// Never fails on a file that cannot be examined: the size falls back to 0 and the time stays
// empty, which list_pool_files then sorts to the end.
PersonaFileEntry file_entry_for_path(const fs::path& path, std::string_view kind) {
  PersonaFileEntry e;
  e.name = file_name_text(path);
  e.path = path_text(path);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  e.size = ec ? 0 : size;
  const auto t = fs::last_write_time(path, ec);
  if (!ec) e.modified = file_time_rfc3339(t);
  e.kind = std::string(kind);
  return e;
}

// Looks at two levels only, the folder itself for .md and .txt documents and its assets folder for
// files of any extension. Unlike the global library's listing, fs::status follows links, so a link
// to a regular file is listed. Folders that cannot be opened add nothing.
std::vector<PersonaFileEntry> list_pool_files(const fs::path& dir) {
  std::vector<PersonaFileEntry> out;
  auto scan = [&](const fs::path& folder, bool documents) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& entry : it) {
      std::error_code sec;
      const auto st = fs::status(entry.path(), sec);
      if (sec || !fs::is_regular_file(st)) continue;
      const std::string name = file_name_text(entry.path());
      if (documents) {
        const std::string ext = extension_lower(name);
        if (ext != "md" && ext != "txt") continue;
      }
      out.push_back(file_entry_for_path(entry.path(), documents ? "persona" : "attachment"));
    }
  };
  scan(dir, true);
  scan(dir / "assets", false);
  std::stable_sort(out.begin(), out.end(),
                   [](const PersonaFileEntry& a, const PersonaFileEntry& b) {
                     // When just one of the two has a time, that one comes first; the string
                     // comparison below then orders the rest from newest to oldest.
                     if (a.modified.empty() != b.modified.empty()) return b.modified.empty();
                     return a.modified > b.modified;
                   });
  return out;
}

// Both slash kinds count as separators, so "a/b.md" and "a\b.md" give "b.md". "docs/" leaves
// nothing and is refused. Two dots in a row are refused anywhere in the name, so "notes..md" fails
// as well.
Result<std::string> check_plain_file_name(std::string_view name) {
  std::string_view t = name;
  const size_t sep = t.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? t : t.substr(sep + 1);
  const std::string text = common::lossy_utf8(last);
  if (text.empty() || text == "." || text.find("..") != std::string::npos)
    return make_error("文件名无效");
  return text;
}

PersonaPoolView build_pool_view(const PersonaPool& pool) {
  PersonaPoolView v;
  v.id = pool.id;
  v.name = pool.name;
  v.agents = pool.agents;
  const fs::path dir = pool_dir_path(pool.id);
  v.dir = path_text(dir);
  v.files = list_pool_files(dir);
  return v;
}

std::vector<PersonaPoolView> list_pool_views() {
  std::error_code ec;
  // An error is ignored here because a missing folder only makes the file lists empty.
  fs::create_directories(personas_dir_path() / "pools", ec);
  std::vector<PersonaPoolView> out;
  for (const auto& p : load_persona_pools()) out.push_back(build_pool_view(p));
  return out;
}

std::vector<PoolDocuments> gather_pool_documents(const std::vector<PersonaPool>& pools,
                                                 std::string_view agent_id) {
  std::vector<PoolDocuments> out;
  // Built the same way as in assign_agent_pool; the two must stay alike or an agent's memory file
  // would no longer be found. The agent "a b" owns "agent-a-b.md".
  const std::string own = "agent-" + agent_slug(agent_id) + ".md";
  for (const auto& pool : pools) {
    if (std::find(pool.agents.begin(), pool.agents.end(), agent_id) == pool.agents.end()) continue;
    PoolDocuments docs;
    docs.pool_name = pool.name;
    for (const auto& e : list_pool_files(pool_dir_path(pool.id))) {
      // The order of these tests matters. Attachments are taken first, so an attachment called
      // memory.md does not count as shared memory. Names starting with "agent-" come next, and
      // another agent's memory file is dropped there instead of falling through to the persona
      // documents.
      if (e.kind == "attachment") {
        docs.attachments.push_back(e.path);
      } else if (e.name.starts_with("agent-")) {
        if (e.name == own) docs.own_memory.push_back(e.path);
      } else if (common::equals_ascii_ci(e.name, "memory.md") ||
                 common::equals_ascii_ci(e.name, "memory.txt")) {
        docs.shared_memory.push_back(e.path);
      } else {
        docs.persona_docs.push_back(e.path);
      }
    }
    // A pool the agent belongs to is reported even when it holds no files.
    out.push_back(std::move(docs));
  }
  return out;
}

Result<std::string> validate_pool_name(std::string_view name) {
  const std::string_view t = common::trim(name);
  if (t.empty()) return make_error("人设池名称不能为空");
  // The limit counts code points after trimming, so 40 Chinese characters pass although they take
  // 120 bytes in UTF-8.
  if (common::count_code_points(t) > 40) return make_error("人设池名称请控制在 40 字以内");
  return std::string(t);
}

Result<PersonaPoolView> create_pool(std::string_view name) {
  auto valid = validate_pool_name(name);
  if (!valid.ok()) return valid.failure();
  auto pools = load_persona_pools();
  const std::string stamp = local_stamp("%Y%m%d%H%M%S%.3f");
  std::string digits;
  // Dropping the dot leaves digits, which map_chars keeps, so the folder gets the same name as the
  // id.
  for (char c : stamp)
    if (c != '.') digits.push_back(c);
  std::string id = "pool-" + digits;
  // Pools created within the same millisecond would share an id; the later ones get "-1", "-2" and
  // so on.
  for (int n = 1; find_pool(pools, id); ++n) id = "pool-" + digits + "-" + std::to_string(n);
  pools.push_back({id, *valid, {}});
  // Saved before the folder is made, so a refused save leaves no folder without a pool.
  if (auto st = save_persona_pools(pools); !st.ok()) return st.failure();
  std::error_code ec;
  fs::create_directories(pool_dir_path(id) / "assets", ec);
  if (ec) return make_error("创建池目录失败：" + ec.message());
  return build_pool_view(pools.back());
}

Result<PersonaPoolView> rename_pool(std::string_view pool_id, std::string_view name) {
  auto valid = validate_pool_name(name);
  if (!valid.ok()) return valid.failure();
  auto pools = load_persona_pools();
  for (auto& p : pools) {
    if (p.id != pool_id) continue;
    p.name = *valid;
    PersonaPoolView view = build_pool_view(p);
    if (auto st = save_persona_pools(pools); !st.ok()) return st.failure();
    return view;
  }
  return make_error("人设池不存在");
}

// The shortened list is saved first, so if the save is refused the folder stays where it is. A
// pool whose folder is already gone still counts as deleted.
Status delete_pool(std::string_view pool_id) {
  auto pools = load_persona_pools();
  const size_t before = pools.size();
  std::erase_if(pools, [&](const PersonaPool& p) { return p.id == pool_id; });
  if (pools.size() == before) return make_error("人设池不存在");
  if (auto st = save_persona_pools(pools); !st.ok()) return st;
  const fs::path dir = pool_dir_path(pool_id);
  if (exists_no_throw(dir)) return move_to_backups(dir, "persona-pool-" + std::string(pool_id));
  return {};
}

std::string memory_template(std::string_view display_name) {
  const std::string n(display_name);
  return "# " + n + " · 专属记忆（可选）\n\n> 本文件只记录 " + n +
         " 自己的长期偏好，不定义共享人设，也不会覆盖池子里的共享人设。\n> "
         "共享人设优先级更高；不要在这里重复或改写共享身份。\n\n## 我自己的偏好\n- \n\n## "
         "我容易犯的错\n- \n\n## 这个 "
         "Agent 的习惯\n- \n";
}

Result<std::vector<PersonaPoolView>> assign_agent_pool(const InjectHost& host,
                                                       std::string_view agent_id,
                                                       std::optional<std::string_view> pool_id) {
  auto pools = load_persona_pools();
  // A null target, from no id or from one not in the list, takes the unassign branch further down.
  const PersonaPool* target = pool_id ? find_pool(pools, *pool_id) : nullptr;
  const std::string memory_name = "agent-" + agent_slug(agent_id) + ".md";
  const PersonaPool* old = nullptr;
  for (const auto& p : pools) {
    if (std::find(p.agents.begin(), p.agents.end(), agent_id) != p.agents.end()) {
      old = &p;
      break;
    }
  }
  std::error_code ec;
  if (target) {
    const std::string display = agent_display_name(host, agent_id);
    const fs::path dir = pool_dir_path(target->id);
    const fs::path target_file = dir / memory_name;
    // Stays empty when the agent is already in the target pool, so assigning it there again
    // neither moves nor merges its memory file.
    const fs::path old_file =
        old && old->id != target->id ? pool_dir_path(old->id) / memory_name : fs::path();
    // Merging is needed only when both pools hold a memory file for this agent, for example after
    // an earlier stay in the target pool. With only the old file present, a rename is enough.
    const bool merge =
        !old_file.empty() && is_file_no_throw(old_file) && exists_no_throw(target_file);
    std::string merged;
    if (merge) {
      // A merge rewrites the target whole: both texts must be known, or one of the
      // agent's memories would be lost. Nothing moves until the user mends the file.
      std::string texts[2];
      const fs::path files[2] = {target_file, old_file};
      for (int i = 0; i < 2; ++i) {
        TextRead read = read_text(files[i]);
        if (!read.ok())
          return make_error("分配人设池失败：" +
                            (read.state == TextState::kFailed
                                 ? unreadable_state_file(files[i], read.error)
                                 : read.error + "（原文件未改动）") +
                            "，两份专属记忆都保持原样");
        texts[i] = std::move(read.text);
      }
      // The target pool's text comes first and the text from the old pool follows the divider.
      merged = std::string(common::trim_end(texts[0])) +
               "\n\n---\n\n<!-- palimar:merge 人设池转移合并 -->\n\n" +
               std::string(common::trim_end(texts[1])) + "\n";
    }
    fs::create_directories(dir, ec);
    if (merge) {
      // The old file is removed only after the merged text is written; on a failed write both
      // originals keep their content.
      if (write_text(target_file, merged).ok()) fs::remove(old_file, ec);
    } else if (!old_file.empty() && is_file_no_throw(old_file)) {
      fs::rename(old_file, target_file, ec);
    }
    // The template is a fallback for an agent that brought no memory file, and an existing one is
    // never replaced by it.
    if (!exists_no_throw(target_file)) (void)write_text(target_file, memory_template(display));
  } else if (old) {
    const fs::path old_file = pool_dir_path(old->id) / memory_name;
    // The result is dropped on purpose, so the agent leaves the pool even when its file cannot be
    // moved to the backups.
    if (exists_no_throw(old_file))
      (void)move_to_backups(old_file, "persona-unassigned-" + std::string(agent_id));
  }
  const std::string target_id = target ? target->id : std::string();
  // Membership is cleared in all pools before it is added to one. This keeps an agent in at most
  // one pool and stops a repeated assignment from listing it twice.
  for (auto& p : pools) std::erase(p.agents, std::string(agent_id));
  if (!target_id.empty()) {
    for (auto& p : pools) {
      if (p.id == target_id) {
        p.agents.emplace_back(agent_id);
        break;
      }
    }
  }
  PALIMAR_TRY(save_persona_pools(pools));
  std::vector<PersonaPoolView> out;
  for (const auto& p : load_persona_pools()) out.push_back(build_pool_view(p));
  return out;
}

// Reads documents in the pool folder itself; a name that exists only under assets is reported as
// missing.
Result<std::string> load_pool_persona(std::string_view pool_id, std::string_view name) {
  const auto pools = load_persona_pools();
  if (!find_pool(pools, pool_id)) return make_error("人设池不存在");
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  TextRead r = read_text(pool_dir_path(pool_id) / *file);
  if (r.state == TextState::kMissing)
    return make_error("读取失败：" +
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (!r.ok()) return make_error("读取失败：" + r.error);
  return std::move(r.text);
}

// base is the text the caller started editing from. Without it the content simply replaces the
// file; with it, a change made on disk in the meantime is kept by appending it.
Result<PersonaFileEntry> save_pool_persona_file(std::string_view pool_id, std::string_view name,
                                                std::string_view content,
                                                std::optional<std::string_view> base) {
  const auto pools = load_persona_pools();
  if (!find_pool(pools, pool_id)) return make_error("人设池不存在");
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  std::string file_name = *file;
  const std::string lower = common::to_lower(file_name);
  if (!lower.ends_with(".md") && !lower.ends_with(".txt")) file_name += ".md";
  const fs::path dir = pool_dir_path(pool_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建池目录失败：" + ec.message());
  const fs::path target = dir / file_name;
  std::string text(content);
  if (base) {
    TextRead current = read_text(target);
    // Without the current text there is no telling whether an agent changed the file
    // since the editor loaded it; replacing it could lose that change.
    if (current.state == TextState::kFailed)
      return make_error("保存失败：" + unreadable_state_file(target, current.error));
    // Only a real conflict is merged. With base "A", disk "B" and content "C", the file becomes
    // "C", a divider, then "B". If the disk already holds "C" apart from surrounding whitespace,
    // the content is written alone, so the same text is not stored twice.
    if (current.ok() && current.text != *base &&
        common::trim(current.text) != common::trim(content)) {
      text = std::string(common::trim_end(content)) +
             "\n\n---\n\n<!-- palimar:merge 双向合并保留，请人工整理 -->\n## 外部 / Agent "
             "写入内容\n\n" +
             std::string(common::trim_end(current.text)) + "\n";
    }
  }
  if (auto st = write_text(target, text); !st.ok()) return make_error("保存失败：" + st.error());
  return file_entry_for_path(target, "persona");
}

Status delete_pool_persona_file(std::string_view pool_id, std::string_view name) {
  const auto pools = load_persona_pools();
  if (!find_pool(pools, pool_id)) return make_error("人设池不存在");
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  const fs::path dir = pool_dir_path(pool_id);
  fs::path path = dir / *file;
  // Documents are tried before attachments, and a name found in neither place counts as already
  // deleted.
  if (!exists_no_throw(path)) path = dir / "assets" / *file;
  if (!exists_no_throw(path)) return {};
  return move_to_backups(path, "persona-" + *file);
}

Result<PersonaFileEntry> copy_attachment(const fs::path& source, const fs::path& assets_dir) {
  const std::string name = file_name_text(source);
  fs::path target = assets_dir / name;
  if (exists_no_throw(target)) {
    const fs::path p(name);
    const std::string stem =
        p.has_extension() || !p.stem().empty() ? p.stem().string() : std::string();
    const std::string ext = p.extension().string();
    // If "photo.png" is taken, the copy becomes "photo-<time>.png", and if that is taken too,
    // "photo-<time>-2.png".
    const std::string base = stem + "-" + local_stamp(common::kStampSeconds);
    target = assets_dir / (base + ext);
    // Within one second the stamped name can be taken too; never overwrite an attachment.
    for (int n = 2; exists_no_throw(target); ++n)
      target = assets_dir / (base + "-" + std::to_string(n) + ext);
  }
  std::error_code ec;
  // With copy_options::none the copy fails if the target has appeared since the checks above,
  // instead of replacing it. The assets folder must already exist, as it is not created here.
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) return make_error("复制附件失败：" + ec.message());
  return file_entry_for_path(target, "attachment");
}

}  // namespace palimar::inject

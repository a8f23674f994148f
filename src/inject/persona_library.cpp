/*
 * Lists, reads, saves, deletes and attaches files of the global persona library, with documents at
 * the top of the personas folder and attachments in assets. Names given to read, save and delete
 * first pass through check_plain_file_name, which cuts them down to a bare file name. Attachments
 * go through copy_attachment, which the pools share. Nothing is cached between calls: the folder
 * on disk is the state.
 */
#include "inject/persona_library.h"

#include <algorithm>

#include "common/text.h"
#include "inject/files.h"
#include "inject/host.h"
#include "inject/persona_pools.h"

namespace palimar::inject {

namespace {

// Symbolic links are left out, because symlink_status describes the link itself and not the file
// it leads to. A folder that is missing or cannot be opened gives an empty list.
std::vector<PersonaFileEntry> list_regular(const fs::path& dir, bool documents) {
  std::vector<PersonaFileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code sec;
    const auto st = fs::symlink_status(entry.path(), sec);
    if (sec || !fs::is_regular_file(st)) continue;
    if (documents) {
      const std::string ext = common::to_lower(entry.path().extension().string());
      if (ext != ".md" && ext != ".txt") continue;
    }
    out.push_back(file_entry_for_path(entry.path(), documents ? "persona" : "attachment"));
  }
  return out;
}

}  // namespace

Result<OrderedJson> list_personas() {
  auto list = list_regular(personas_dir_path(), true);
  auto assets = list_regular(personas_dir_path() / "assets", false);
  list.insert(list.end(), assets.begin(), assets.end());
  // Newest first. The stable sort keeps documents ahead of attachments with the same time, and an
  // entry without a time sorts last because the empty string is the smallest.
  std::stable_sort(
      list.begin(), list.end(),
      [](const PersonaFileEntry& a, const PersonaFileEntry& b) { return a.modified > b.modified; });
  return file_entries_to_value(list);
}

Result<OrderedJson> read_persona(const std::string& name) {
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  TextRead r = read_text(personas_dir_path() / *file);
  if (r.state == TextState::kMissing)
    return make_error("读取失败：" +
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (!r.ok()) return make_error("读取失败：" + r.error);
  return OrderedJson(r.text);
}

Result<OrderedJson> save_persona(const std::string& name, const std::string& content) {
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  std::string file_name = *file;
  const std::string lower = common::to_lower(file_name);
  // "notes" becomes "notes.md", while "Notes.TXT" keeps its name because the test uses the
  // lowercase copy.
  if (!lower.ends_with(".md") && !lower.ends_with(".txt")) file_name += ".md";
  const fs::path path = personas_dir_path() / file_name;
  if (!is_dir_no_throw(personas_dir_path()))
    return make_error("保存失败：" +
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (auto st = write_text(path, content); !st.ok()) return make_error("保存失败：" + st.error());
  return file_entry_to_value(file_entry_for_path(path, "persona"));
}

Result<OrderedJson> delete_persona(const std::string& name) {
  auto file = check_plain_file_name(name);
  if (!file.ok()) return file.failure();
  fs::path target = personas_dir_path() / *file;
  std::error_code ec;
  // symlink_status also finds a link whose target is gone, so such a link can still be deleted. A
  // document wins over an attachment of the same name.
  if (!fs::exists(fs::symlink_status(target, ec))) target = personas_dir_path() / "assets" / *file;
  if (!fs::exists(fs::symlink_status(target, ec))) return OrderedJson(nullptr);
  // fs::remove would take an empty directory, so directories are refused first; the name "assets"
  // can lead to one.
  if (fs::is_directory(fs::symlink_status(target, ec)))
    return make_error("删除失败：" + std::make_error_code(std::errc::is_a_directory).message());
  fs::remove(target, ec);
  if (ec) return make_error("删除失败：" + ec.message());
  return OrderedJson(nullptr);
}

Result<OrderedJson> attach_persona(const std::string& source) {
  const fs::path src(source);
  std::error_code ec;
  const auto st = fs::status(src, ec);
  if (ec || !fs::is_regular_file(st)) return make_error("附件不存在");
  const auto size = fs::file_size(src, ec);
  if (ec) return make_error(ec.message());
  // The limit is inclusive: a file of exactly 20971520 bytes still passes.
  if (size > kMaxAttachmentBytes) return make_error("附件超过 20MB 限制");
  if (file_name_text(src).empty()) return make_error("附件文件名无效");
  auto entry = copy_attachment(src, personas_dir_path() / "assets");
  if (!entry.ok()) return entry.failure();
  return file_entry_to_value(*entry);
}

}  // namespace palimar::inject

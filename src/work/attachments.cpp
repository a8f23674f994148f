/*
 * Brings files and Base64 data into the attachment store and edits the attachment lists of ledger
 * entries. Importing and recording are separate steps: the import functions write a copy into a
 * folder of its own and return records, and the entry functions put such records on a ledger line
 * through one shared rewrite helper. An attachment's path serves as its identity when lists are
 * merged. Dropping a record from an entry leaves the stored copy on disk.
 */
#include "work/attachments.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "common/base64.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/time.h"
#include "store/ledger.h"
#include "store/paths.h"

namespace palimar::work {
namespace {

namespace fs = std::filesystem;

// Keys are lower-case and carry no dot, the form lowercase_extension returns. An image or video
// type added here also needs its extension in attachment_kind, or it is recorded as "file".
const std::map<std::string_view, std::string_view>& mime_table() {
  static const std::map<std::string_view, std::string_view> t = {
      {"md", "text/markdown"},     {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},       {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},    {"webp", "image/webp"},     {"avif", "image/avif"},
      {"heic", "image/heic"},      {"mp4", "video/mp4"},       {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"m4v", "video/x-m4v"},
      {"webm", "video/webm"},      {"pdf", "application/pdf"}, {"txt", "text/plain"},
      {"csv", "text/csv"},         {"zip", "application/zip"}, {"json", "application/json"},
  };
  return t;
}

// The stamp becomes part of a folder name, so it is sanitized like one.
std::string stamp_now() {
  return store::sanitize_file_name(
      common::format_local(common::clock().now(), common::kStampMillis));
}

// A subfolder that no other import holds: mkdir fails on an existing name, so two imports
// in one millisecond take different folders instead of sharing (and overwriting) one.
Result<fs::path> make_exclusive_folder(const std::string& stamp, size_t n) {
  // mkdir creates a single level, so ensure_store has to run first. With n = 0 the names tried are
  // "<stamp>-0", then "<stamp>-0-1", up to "<stamp>-0-999".
  const fs::path root = attachments_dir();
  const std::string base = stamp + "-" + std::to_string(n);
  for (int k = 0; k < 1000; ++k) {
    const fs::path dir = root / (k == 0 ? base : base + "-" + std::to_string(k));
    if (::mkdir(dir.c_str(), 0755) == 0) return dir;
    // Only a taken name is worth another try; other errors, such as a missing parent, would meet
    // the next suffix too.
    if (errno != EEXIST) return make_error("创建附件目录失败：" + common::errno_text(errno));
  }
  return make_error("创建附件目录失败：" + common::errno_text(EEXIST));
}

// An existing directory is no error here, so each import can call this without checking first.
Status ensure_store() {
  std::error_code ec;
  fs::create_directories(attachments_dir(), ec);
  if (ec) return make_error("创建附件目录失败：" + ec.message());
  return {};
}

// Reads the positional form: name, path, mime, size, kind. A shorter array leaves the remaining
// fields at their defaults, so ["a.png", "/x/a.png"] sets name and path only.
template <class J>
Result<store::Attachment> attachment_from_array(const J& a) {
  // Without this bound a sixth element would be read as text and overwrite kind.
  if (a.size() > 5)
    return make_error(std::string("invalid length ") + std::to_string(a.size()) +
                      ", expected at most 5 elements");
  store::Attachment out;
  // Holds the targets of indexes 0 to 2 only; 3 is the number and 4 goes to kind, so this array is
  // never indexed past its end.
  std::string* texts[] = {&out.name, &out.path, &out.mime};
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 3) {
      auto size = common::read_u64(a[i]);
      PALIMAR_TRY(size);
      out.size = *size;
    } else {
      auto text = common::read_string(a[i]);
      PALIMAR_TRY(text);
      (i < 3 ? *texts[i] : out.kind) = std::move(*text);
    }
  }
  return out;
}

Json attachments_value(const std::vector<store::Attachment>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(store::attachment_to_value(a));
  return out;
}

// Accepts bare path strings and objects with a string "path" side by side. Other elements are
// skipped without an error, and order and duplicates are kept.
void collect_paths(const Json& array, std::vector<std::string>& out) {
  for (const auto& e : array) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_object()) {
      auto p = e.find("path");
      if (p != e.end() && p->is_string()) out.push_back(p->get<std::string>());
    }
  }
}

// The first line with the id whose value is an object gets `change`; the rest are kept.
Status rewrite_entry(const std::string& entry_id, const std::function<Json(const Json&)>& change) {
  bool matched = false;
  auto changed = store::rewrite_ledger([&](const store::LedgerEntry& entry, const Json& line) {
    if (matched || entry.id != entry_id || !line.is_object()) return store::LineDecision{};
    matched = true;
    return store::LineDecision{store::LineAction::kReplace, change(line)};
  });
  PALIMAR_TRY(changed);
  // The scan itself succeeds when no line has the id, so the flag is what tells a missing entry
  // from an edited one.
  if (!matched) return make_error("记录不存在");
  // Reached only after a successful rewrite that found its line, so a failed edit announces no
  // change.
  store::invalidate_ledger_cache();
  store::bump_change_counter();
  return {};
}

}  // namespace

fs::path attachments_dir() { return store::data_dir() / "attachments"; }

// Only the last dot counts: "a.tar.gz" gives "gz". A leading dot marks a hidden name, so
// ".profile" has no extension, and "a." gives an empty one as well.
std::string lowercase_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return "";
  return common::to_lower(name.substr(dot + 1));
}

std::string mime_for_extension(std::string_view ext) {
  auto it = mime_table().find(ext);
  return std::string(it == mime_table().end() ? "application/octet-stream" : it->second);
}

// Expects a lower-case extension without its dot; whatever is in neither list is a plain "file".
std::string attachment_kind(std::string_view ext) {
  static const std::string_view images[] = {"png", "jpg",  "jpeg", "gif", "bmp",
                                            "svg", "webp", "avif", "heic"};
  static const std::string_view videos[] = {"mp4", "mov", "mkv", "avi", "m4v", "webm"};
  for (auto e : images)
    if (e == ext) return "image";
  for (auto e : videos)
    if (e == ext) return "video";
  return "file";
}

std::string extension_for_mime(std::string_view mime) {
  // Parameters after a semicolon are cut off first, so "text/plain; charset=utf-8" is looked up as
  // "text/plain" and gives "txt".
  const std::string_view m = common::trim(mime.substr(0, mime.find(';')));
  static const std::map<std::string_view, std::string_view> t = {
      {"image/png", "png"},       {"image/jpeg", "jpg"},      {"image/gif", "gif"},
      {"image/bmp", "bmp"},       {"image/webp", "webp"},     {"image/avif", "avif"},
      {"image/svg+xml", "svg"},   {"video/mp4", "mp4"},       {"video/webm", "webm"},
      {"video/quicktime", "mov"}, {"text/plain", "txt"},      {"text/csv", "csv"},
      {"text/markdown", "md"},    {"application/pdf", "pdf"}, {"application/json", "json"},
  };
  auto it = t.find(m);
  return std::string(it == t.end() ? "bin" : it->second);
}

// Paths are taken in order and the first failure ends the call, so the caller receives a record
// for every path or an error, never a partial list.
Result<std::vector<store::Attachment>> import_attachment_files(
    const std::vector<std::string>& paths) {
  std::vector<store::Attachment> out;
  if (paths.empty()) return out;
  PALIMAR_TRY(ensure_store());
  // The batch shares one stamp and the index tells its folders apart, so two source files with the
  // same name do not collide.
  const std::string stamp = stamp_now();
  for (size_t n = 0; n < paths.size(); ++n) {
    const std::string& text = paths[n];
    const fs::path path(text);
    std::error_code ec;
    // fs::status follows symbolic links, so a link to a regular file is accepted while a directory
    // is refused.
    if (!fs::is_regular_file(fs::status(path, ec)) || ec)
      return make_error("附件不存在或不是文件：" + text);
    const std::string name = common::lossy_utf8(path.filename().string());
    if (common::is_blank(name) || name == "." || name == "..")
      return make_error("无法读取附件文件名：" + text);
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return make_error("读取附件信息失败：" + ec.message());
    // Checked before the folder is made, so an oversized file leaves no empty folder behind.
    if (size > kMaxAttachmentBytes) return make_error("附件过大（上限 512 MB）：" + name);
    const std::string ext = lowercase_extension(name);
    auto dir = make_exclusive_folder(stamp, n);
    PALIMAR_TRY(dir);
    // The copy's name on disk is sanitized, while the record keeps the name the file came with for
    // display.
    const fs::path target = *dir / store::sanitize_file_name(name);
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return make_error("复制附件失败：" + ec.message());
    out.push_back({name, target.string(), mime_for_extension(ext), size, attachment_kind(ext)});
  }
  return out;
}

// Takes bare Base64 or a data URL. The standard alphabet has no comma, so cutting after the first
// one only removes a URL header: "data:text/plain;base64,QUJD" leaves "QUJD", which decodes to the
// three bytes "ABC".
Result<store::Attachment> import_attachment_data(const std::string& name,
                                                 const std::optional<std::string>& mime,
                                                 const std::string& data) {
  const size_t comma = data.find(',');
  const std::string_view payload =
      common::trim(comma == std::string::npos ? std::string_view(data)
                                              : std::string_view(data).substr(comma + 1));
  if (payload.empty()) return make_error("附件内容为空");
  auto bytes = common::base64_decode(payload, common::Base64Alphabet::kStandard,
                                     common::Base64Padding::kRequired);
  if (!bytes) return make_error("附件解码失败：不是有效的 Base64 文本");
  if (bytes->empty()) return make_error("附件内容为空");
  // The limit applies to the decoded bytes; the Base64 text is about a third longer.
  if (bytes->size() > kMaxAttachmentBytes) return make_error("附件过大（上限 512 MB）：" + name);
  PALIMAR_TRY(ensure_store());
  // The index is 0 for each call, so two calls in the same millisecond are told apart by the
  // folder suffix.
  auto dir = make_exclusive_folder(stamp_now(), 0);
  PALIMAR_TRY(dir);
  std::string file_name(common::trim(name));
  if (file_name.empty()) file_name = "clipboard";
  // The type only supplies a missing extension: an empty name with "image/png" becomes
  // "clipboard.png", and with no type "clipboard.bin".
  if (lowercase_extension(file_name).empty())
    file_name += "." + extension_for_mime(mime.value_or(""));
  const fs::path target = *dir / store::sanitize_file_name(file_name);
  if (Status s = common::write_file_atomic(target, *bytes); !s)
    return make_error("写入附件失败：" + s.error());
  // Taken from the sanitized name, so it describes the file as stored. A given mime is recorded as
  // it stands, but the kind follows this extension alone.
  const std::string ext = lowercase_extension(target.filename().string());
  return store::Attachment{file_name, target.string(),
                           mime && !common::is_blank(*mime) ? *mime : mime_for_extension(ext),
                           bytes->size(), attachment_kind(ext)};
}

// Elements may mix the positional and the object form. One unreadable element fails the whole
// list, and null is refused like any other non-array.
Result<std::vector<store::Attachment>> read_attachment(const Json& value) {
  if (!value.is_array())
    return make_error(common::invalid_type(common::describe_json_value(value), "a sequence"));
  std::vector<store::Attachment> out;
  for (const auto& e : value) {
    if (e.is_array()) {
      auto a = attachment_from_array(e);
      PALIMAR_TRY(a);
      out.push_back(std::move(*a));
    } else if (e.is_object()) {
      auto a = store::attachment_from_json(e);
      PALIMAR_TRY(a);
      out.push_back(std::move(*a));
    } else {
      return make_error(common::invalid_type(common::describe_json_value(e), "struct Attachment"));
    }
  }
  return out;
}

Status add_entry_attachments(const std::string& entry_id,
                             const std::vector<store::Attachment>& added) {
  // Returns before the entry is looked up, so an unknown id is no error when there is nothing to
  // add.
  if (added.empty()) return {};
  return rewrite_entry(entry_id, [&](const Json& line) {
    Json out = line;
    // Listed elements are carried over as raw JSON, not parsed and rebuilt, so fields this code
    // does not know survive.
    Json list = line.contains("attachments") && line["attachments"].is_array() ? line["attachments"]
                                                                               : Json::array();
    for (const auto& a : added) {
      bool listed = false;
      // The list grows during the loop, so a path repeated within `added` is also recorded once.
      for (const auto& e : list)
        listed |= e.is_object() && e.contains("path") && e["path"].is_string() &&
                  e["path"].get<std::string>() == a.path;
      if (!listed) list.push_back(store::attachment_to_value(a));
    }
    out["attachments"] = std::move(list);
    return out;
  });
}

// Kept attachments stay in their recorded order, whatever the order of `keep`, and new ones
// follow: with a, b, c recorded, keeping c and a and adding d gives a, c, d. Empty `keep` and
// `added` clear the list.
Result<std::vector<store::Attachment>> update_entry_attachments(
    const std::string& entry_id, const std::vector<std::string>& keep,
    const std::vector<store::Attachment>& added) {
  std::vector<store::Attachment> result;
  Status s = rewrite_entry(entry_id, [&](const Json& line) {
    std::vector<store::Attachment> existing;
    if (auto it = line.find("attachments"); it != line.end())
      if (auto read = read_attachment(*it)) existing = std::move(*read);
    // The list outlives the callback because it is also the return value, so each run starts it
    // afresh.
    result.clear();
    for (const auto& a : existing)
      for (const auto& k : keep)
        if (a.path == k) {
          result.push_back(a);
          // Stops a path named twice in `keep` from listing its attachment twice.
          break;
        }
    for (const auto& a : added) {
      bool listed = false;
      // On an equal path the record already kept wins over the added one.
      for (const auto& r : result) listed |= r.path == a.path;
      if (!listed) result.push_back(a);
    }
    Json out = line;
    out["attachments"] = attachments_value(result);
    return out;
  });
  PALIMAR_TRY(s);
  return result;
}

// An unknown id and an entry without attachments both give an empty list.
std::vector<store::Attachment> entry_attachments(const std::string& entry_id) {
  for (const auto& e : *store::read_ledger())
    if (e.id == entry_id) return e.attachments;
  return {};
}

// A value that is no object, a missing key and a field that is no array all read as no paths, not
// as an error.
std::vector<std::string> json_string_field(const Json& value, std::string_view key) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  auto it = value.find(std::string(key));
  if (it != value.end() && it->is_array()) collect_paths(*it, out);
  return out;
}

std::vector<std::string> attachment_paths_from_value(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array()) collect_paths(value, out);
  return out;
}

}  // namespace palimar::work

#pragma once
// The attachment store ~/.ostrand/attachments: every imported file is copied alone into
// a fresh subfolder, and entries point at the copy, never at the user's own file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/ledger_entry.h"

namespace palimar::work {

inline constexpr uint64_t kMaxAttachmentBytes = 536870912;

std::filesystem::path attachments_dir();
std::string lowercase_extension(std::string_view file_name);
std::string mime_for_extension(std::string_view extension);
std::string attachment_kind(std::string_view extension);
std::string extension_for_mime(std::string_view mime);

// Copies each file into the store, stopping at the first failure (earlier copies stay).
Result<std::vector<store::Attachment>> import_attachment_files(
    const std::vector<std::string>& paths);
// Pasted content: plain Base64 or a data URL.
Result<store::Attachment> import_attachment_data(const std::string& name,
                                                 const std::optional<std::string>& mime,
                                                 const std::string& data);

// A JSON array of attachment objects or of arrays of up to five values in field order.
Result<std::vector<store::Attachment>> read_attachment(const Json& value);

Status add_entry_attachments(const std::string& entry_id,
                             const std::vector<store::Attachment>& added);
Result<std::vector<store::Attachment>> update_entry_attachments(
    const std::string& entry_id, const std::vector<std::string>& keep,
    const std::vector<store::Attachment>& added);
std::vector<store::Attachment> entry_attachments(const std::string& entry_id);

// The path texts under `key` of an object (texts, or objects with a text "path").
std::vector<std::string> json_string_field(const Json& value, std::string_view key);
std::vector<std::string> attachment_paths_from_value(const Json& value);

}  // namespace palimar::work

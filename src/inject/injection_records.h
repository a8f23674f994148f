#pragma once
// The outcome of one write into or removal from an agent's instruction file, and the
// store injected/injections.json that keeps the newest 500 of them.

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace palimar::inject {

struct InjectionRecord {
  std::string agent_id;
  std::string agent_name;
  std::string file;
  std::string action;  // created, appended, updated, skipped, removed
  std::string detail;
  std::string timestamp;
  bool operator==(const InjectionRecord&) const = default;
};

inline constexpr size_t kMaxInjectionRecords = 500;

OrderedJson injection_record_to_json(const InjectionRecord& record);
// Compact, keys in record order.
std::string serialize_injection_record(const InjectionRecord& record);
std::string serialize_injection_records(const std::vector<InjectionRecord>& records);

std::filesystem::path injections_file_path();
// Oldest first; a missing or damaged store reads as empty.
std::vector<InjectionRecord> load_injection_records();
// Adds one record, keeping the newest 500. A store that cannot be parsed is set aside
// before it is rewritten; one that cannot be read is left as it is and the record is
// refused, as is one whose write fails.
Status append_injection_records(const InjectionRecord& record);

// Records that a file of the user's stood where one of ours belongs and was left alone.
// A sync meets the same file every time it runs, so the record is added only when the
// newest one for this agent and file does not already say so.
void note_left_alone(std::string_view agent_id, std::string_view agent_name, std::string_view file,
                     std::string_view detail);

// A record stamped now.
InjectionRecord make_injection_record(std::string agent_id, std::string agent_name,
                                      std::string file, std::string action, std::string detail);

}  // namespace palimar::inject

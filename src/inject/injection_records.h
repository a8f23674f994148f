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
// before it is rewritten; write failures are ignored.
void append_injection_records(const InjectionRecord& record);

// A record stamped now.
InjectionRecord make_injection_record(std::string agent_id, std::string agent_name,
                                      std::string file, std::string action, std::string detail);

}  // namespace palimar::inject

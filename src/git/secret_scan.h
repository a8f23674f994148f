#pragma once
// Scans of what is about to leave the machine: a unified diff walked line by line, the
// staged change, and a project's work tree. The scans only report; callers decide.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace palimar::git {

struct SecretHit {
  std::string file;
  uint64_t line = 0;  // in the new version of the file, from 1; 0 for a sensitive name
  std::string rule;
  std::string preview;
};

struct SecretScanReport {
  std::string project;
  uint64_t files = 0;
  uint64_t lines = 0;
  std::vector<SecretHit> hits;
  // A git call failed or its output was cut: what was not read cannot be called clean.
  bool incomplete = false;
  // Why, for the user: the scan is then neither clean nor a count of findings.
  std::string incomplete_reason;
  std::string scanned_at;

  bool clean() const { return hits.empty() && !incomplete; }
};

OrderedJson secret_hit_to_json(const SecretHit& hit);
OrderedJson scan_report_to_json(const SecretScanReport& report);

// At most one finding per added line, in diff order.
std::vector<SecretHit> scan_diff_for_secrets(std::string_view diff);

// The finding for a sensitive file name.
SecretHit sensitive_file_hit(const std::string& path);

// The staged change of a repository.
SecretScanReport scan_staged_changes(const std::string& dir, const std::string& project_name);

// The staged change when something is staged, otherwise the work tree: unstaged tracked
// changes and untracked files up to 512 KiB (regular files only; links are not followed).
SecretScanReport scan_project_changes(const std::string& dir, const std::string& project_name);

}  // namespace palimar::git

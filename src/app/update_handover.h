#pragma once
// Handing the program over to its downloaded new version. A fixed shell script (values
// only as positional parameters, never pasted into its text) waits until this process
// has ended, checks the new file's digest again, renames it over the program (mode kept),
// starts it and writes one outcome line to logs/update.log. It learns that we ended from
// end-of-file on a pipe whose write end only this process holds: no process id to poll,
// so a reused id cannot fool it.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace palimar::app {

namespace fs = std::filesystem;

// The script's text.
std::string_view apply_update_script();

struct Handover {
  fs::path update_dir;   // the private update folder; the script is written there
  fs::path new_file;     // the verified download
  fs::path program;      // the file to replace
  fs::path outcome_log;  // logs/update.log
  std::string sha256;    // the new file's digest, lower case
};

// Writes "apply-update.sh" into the update folder and starts it detached, in a session of
// its own; answers our end of the wait pipe, which the caller holds until the process
// ends. The errors are "写入更新脚本失败：{}" and "启动更新脚本失败：{}".
Result<common::UniqueFd> start_update_handover(const Handover& handover);

// At start: the outcome lines the last hand-over left move to logs/update-history.log; a
// failed one is also recorded as an internal failure, so diagnostics carry it.
void report_last_update_outcome();

// Creates `path` afresh for writing (mode 0600): an existing file of that name is removed
// first, and the new one is made without following a link. Answers the descriptor.
Result<int> create_private_file(const fs::path& path);

}  // namespace palimar::app

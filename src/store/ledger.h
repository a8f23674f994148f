#pragma once
// ledger.jsonl: appended under the process-wide ledger lock, read through a cache keyed
// by the file's metadata, rewritten by one discipline. Agents append from their own
// processes without the lock, so a rewrite carries over lines appended while it ran.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/time.h"
#include "store/ledger_entry.h"

namespace palimar::store {

// Held while appending or rewriting; releases the lock when destroyed (and forgets what
// read_ledger_text remembered under it).
class LedgerLockGuard {
 public:
  explicit LedgerLockGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  LedgerLockGuard(LedgerLockGuard&&) = default;
  LedgerLockGuard& operator=(LedgerLockGuard&&) = delete;
  ~LedgerLockGuard();

 private:
  std::unique_lock<std::mutex> lock_;
};

// Never fails with a std::mutex; "账本写入锁不可用" if the lock cannot be taken.
Result<LedgerLockGuard> lock_ledger();

// The ledger's whole lines, for a rewrite; the caller holds the ledger lock. A last line
// without its LF is left out unless it reads as a complete entry: it may be an agent's
// line still being written, which the rewrite must not end or split. Errors are the
// system's text ("No such file or directory"). The next write_ledger_file under the same
// lock carries over whatever other processes append after this read (the line left out
// once it is complete), so a rewrite that reads through here loses none of their lines.
Result<std::string> read_ledger_text();

// Appends one entry as one line; answers the id it was written under (its own when not
// blank, else a new time-based id, unique within the process). Takes the ledger lock
// itself, so never call it while holding a LedgerLockGuard. Errors: "无法打开账本：{}",
// "写入账本失败：{}".
Result<std::string> append_ledger_entry(const LedgerEntry& entry);

// The one append for entries the program writes in its own name: as
// append_ledger_entry, but the stored line never carries "source", which tells a reader
// who wrote an entry it was handed, not the file.
Result<std::string> append_program_entry(LedgerEntry entry);

// Appends one line exactly as given (its text must hold no line feed) followed by "\n",
// under the ledger lock like append_ledger_entry, for lines that come whole from
// elsewhere and must keep their own form. Errors: "无法打开账本：{}", "写入账本失败：{}".
Status append_ledger_line(std::string_view line);

using LedgerList = std::shared_ptr<const std::vector<LedgerEntry>>;
// Every readable entry in file order. Shared and immutable: callers copy what they change.
// Never fails: an unreadable file gives an empty list, and a line that does not read (not
// JSON, not an entry, not UTF-8) is skipped on its own.
LedgerList read_ledger();

// A rewrite replaces the file by rename, so an agent that opened the ledger before it
// keeps writing into the replaced file. Such lines are moved into the live ledger at
// every append and rewrite, at reads when the ledger lock is free, and here: the
// data-directory watcher calls this on its events. Takes the ledger lock; when lines
// moved, empties the caches and bumps the change counter.
void carry_over_replaced_ledgers();
// For shutdown: moves everything left in replaced files, a last line without its end
// included, and closes them. Also runs by itself when the process exits normally.
void close_replaced_ledgers();

// Empties the ledger cache, then the snapshot cache.
void invalidate_ledger_cache();

// How long the parsed ledger stays in memory after the last read that asked for it. Reads
// come in bursts (a change, then the snapshot and the lists derived from it); between
// bursts the program may sit idle for hours, and a large ledger parsed is several times
// its file.
inline constexpr std::chrono::seconds kLedgerIdleHold{5};
// Lets go of the parsed ledger when no read asked for it for kLedgerIdleHold (a list a
// caller still holds is handed out again, never read twice), and of a snapshot built
// that long ago. Answers whether a list was let go. A thread of the store calls it once
// the hold has passed; the next read parses the file again.
bool release_idle_ledger();

void bump_change_counter();
uint64_t change_counter();
// Waits until the counter differs from `seen` or the time passes; answers the counter.
uint64_t wait_for_change(uint64_t seen, std::chrono::milliseconds timeout);

// Replaces the whole file: "ledger.jsonl.tmp" beside it, fsync, rename. The caller holds
// the ledger lock. On failure the ledger is left as it was and the answer is
// "写入账本失败：{}". Lines that other processes appended since read_ledger_text (under
// this lock) are carried into the new file. `before_commit`, when given, runs once the
// new file is complete and before it replaces the ledger; its error stops the write
// (the ledger stays as it was) and is the answer unchanged.
Status write_ledger_file(std::string_view text,
                         const std::function<Status()>& before_commit = nullptr);

enum class LineAction { kKeep, kDrop, kReplace };
struct LineDecision {
  LineAction action = LineAction::kKeep;
  // For kReplace: the line's object with the caller's changes; written compactly with
  // its keys in byte order.
  Json replacement;
};
// Given the readable entry (kind defaulted, effective id set) and the line's own object.
using LineDecider = std::function<LineDecision(const LedgerEntry& entry, const Json& line_object)>;

struct RewriteOptions {
  std::string_view stamp_format = common::kStampMillis;
  // The purge of a project's entries: creates the backups folder first and treats an
  // unreadable ledger as one without lines.
  bool purge_mode = false;
  // False for decisions that never replace: the decider then gets a null object, and the
  // rewrite skips building one per line.
  bool pass_line_object = true;
  // Work that must go together with the rewrite, run as write_ledger_file's
  // before_commit: when it fails, the ledger stays as it was. Should the replacement
  // still fail after it ran (a failed rename), the rewrite's error is the caller's cue
  // to undo it. Not run when nothing changed.
  std::function<Status()> before_commit;
};

// Lock, read through read_ledger_text, decide per readable line (unreadable lines, those
// that are not UTF-8 included, are kept byte for byte; blank ones dropped), and only when a line
// was dropped or replaced: a backup "ledger-<stamp>.jsonl.bak" in backups_dir and
// write_ledger_file. Answers whether anything changed. Does not bump the change counter.
Result<bool> rewrite_ledger(const LineDecider& decide, const RewriteOptions& options = {});

// Removes the first line whose effective id equals `id`; answers the removed entry or
// "记录不存在".
Result<LedgerEntry> delete_ledger_entry(std::string_view id);

}  // namespace palimar::store

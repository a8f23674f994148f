// Reading many ledger lines at once. A ledger of a million agent records is some 450 MB;
// its lines are independent until legacy ids are counted, so they are read on a few
// threads into slots, and the ordered part (ids, compaction, decisions) runs after.

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "store/ledger_entry_reader.h"
#include "store/ledger_file.h"

namespace palimar::store::detail {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Below this much text per thread, one thread is faster than starting others.
constexpr size_t kBytesPerThread = size_t{1} << 20;
constexpr unsigned kMaxThreads = 8;

std::string_view strip_boms(std::string_view s) {
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

}  // namespace

void read_lines(std::string_view text, const LineReadOptions& options, LineReads& out) {
  // Chunks end just after an LF, so no line is split between two threads.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t chunks =
      std::max<size_t>(1, std::min<size_t>({text.size() / kBytesPerThread, hw, kMaxThreads}));
  std::vector<size_t> bounds{0};
  for (size_t t = 1; t < chunks; ++t) {
    size_t at = std::max(bounds.back(), text.size() * t / chunks);
    const size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    bounds.push_back(at);
  }
  bounds.push_back(text.size());

  // A chunk whose thread cannot be started is read on this one.
  auto in_parallel = [&](auto&& fn) {
    std::vector<std::thread> pool;
    std::vector<size_t> here{0};
    for (size_t t = 1; t < chunks; ++t) {
      try {
        pool.emplace_back(fn, t);
      } catch (const std::system_error&) {
        here.push_back(t);
      }
    }
    for (size_t t : here) fn(t);
    for (auto& th : pool) th.join();
  };

  std::vector<size_t> first_slot(chunks + 1, 0);
  in_parallel([&](size_t t) {
    const std::string_view part = text.substr(bounds[t], bounds[t + 1] - bounds[t]);
    size_t lines = static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));
    if (!part.empty() && part.back() != '\n') ++lines;
    first_slot[t + 1] = lines;
  });
  for (size_t t = 0; t < chunks; ++t) first_slot[t + 1] += first_slot[t];
  const size_t n = first_slot[chunks];

  out.raw.assign(n, std::string_view());
  out.text.assign(n, std::string_view());
  out.ok.assign(n, 0);
  out.entry.clear();
  out.entry.resize(n);
  in_parallel([&](size_t t) {
    size_t slot = first_slot[t];
    size_t start = bounds[t];
    const size_t stop = bounds[t + 1];
    while (start < stop) {
      size_t lf = text.find('\n', start);
      if (lf == std::string_view::npos || lf > stop) lf = stop;
      size_t end = lf;
      if (lf < text.size() && text[lf] == '\n' && end > start && text[end - 1] == '\r') --end;
      const std::string_view raw = text.substr(start, end - start);
      start = lf + 1;
      std::string_view trimmed = common::trim(raw);
      if (options.strip_boms) trimmed = strip_boms(trimmed);
      out.raw[slot] = raw;
      out.text[slot] = trimmed;
      // One line that is not UTF-8 is unreadable on its own; the lines around it read.
      if (!trimmed.empty() && common::is_valid_utf8(raw))
        out.ok[slot] = read_entry_into(trimmed, true, out.entry[slot]) ? 1 : 0;
      ++slot;
    }
  });
}

std::vector<LedgerEntry> parse_ledger_text(std::string_view text) {
  text = strip_boms(text);
  LineReads reads;
  read_lines(text, {.strip_boms = true}, reads);

  // In file order: legacy ids are counted per pass, and unreadable lines leave holes.
  OccurrenceMap occurrences;
  size_t kept = 0;
  for (size_t i = 0; i < reads.entry.size(); ++i) {
    if (!reads.ok[i]) continue;
    LedgerEntry& e = reads.entry[i];
    if (e.kind.empty()) e.kind = "agent_record";
    if (common::is_blank(e.id)) e.id = legacy_entry_id(reads.text[i], occurrences);
    if (kept != i) reads.entry[kept] = std::move(e);
    ++kept;
  }
  reads.entry.resize(kept);
  return std::move(reads.entry);
}

}  // namespace palimar::store::detail

// The instruction-file marker scanner and the splices built on it, over arbitrary text.
// Whatever the bytes, a text whose markers do not pair up must come back unchanged, the
// spans of a paired text must be ordered and inside it, taking the blocks out must leave
// no marker of ours at a line start, and writing a block in must leave exactly one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inject/contract.h"
#include "inject/contract_ops.h"
#include "inject/files.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace palimar::inject;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ContractScan scan = scan_contract_blocks(text);

  size_t last_end = 0;
  for (const BlockSpan& b : scan.blocks) {
    check(b.start >= last_end && b.start < b.end && b.end <= text.size());
    check(text.substr(b.start).starts_with(kContractPrefix));
    last_end = b.end;
  }

  const std::optional<std::string> out = splice_contract_out(text);
  if (!scan.paired) {
    check(!out);
    return 0;
  }
  if (out) {
    if (scan.blocks.empty())
      check(*out == text);
    else
      check(out->size() < text.size());
    const ContractScan after = scan_contract_blocks(*out);
    check(after.paired && after.blocks.empty());
    // Nothing of the user's outside the blocks is lost: its words are all still there.
    for (size_t i = 0, from = 0; i <= scan.blocks.size(); ++i) {
      const size_t to = i < scan.blocks.size() ? scan.blocks[i].start : text.size();
      const std::string_view piece = text.substr(from, to - from);
      const size_t first = piece.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string_view::npos) {
        const size_t last = piece.find_last_not_of(" \t\r\n\f\v");
        const std::string_view words = piece.substr(first, last - first + 1);
        check(out->find(words.substr(0, std::min<size_t>(8, words.size()))) != std::string::npos);
      }
      if (i < scan.blocks.size()) from = scan.blocks[i].end;
    }
  }

  const ContractTarget target{"codex", "Codex", "AGENTS.md", false};
  const std::optional<std::string> in = splice_contract_in(text, "fuzz", target);
  if (!in) return 0;
  const ContractScan injected = scan_contract_blocks(*in);
  check(injected.paired && injected.blocks.size() == 1);
  check(has_current_contract(*in));
  // Writing the same block again changes nothing.
  const std::optional<std::string> again = splice_contract_in(*in, "fuzz", target);
  check(again && *again == *in);
  return 0;
}

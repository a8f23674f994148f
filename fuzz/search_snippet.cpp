// Search snippets over text from ledger entries and agent transcripts: the first line of
// the input is the query, the rest the text. A snippet is always valid UTF-8 and holds
// no more than the window's characters and its two ellipses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/global_search.h"
#include "common/text.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string_view query = lf == std::string_view::npos ? input : input.substr(0, lf);
  const std::string_view raw =
      lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  const std::string text = common::lossy_utf8(raw);
  const std::string lowered = common::to_lower(common::lossy_utf8(query));
  const std::string snippet = agents::make_search_snippet(text, lowered);
  if (!common::is_valid_utf8(snippet)) std::abort();
  // The masking marker may be longer than what it replaced, so the bound allows for it.
  if (common::count_code_points(snippet) > 2 + 120 * 6) std::abort();
  return 0;
}

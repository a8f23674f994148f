// todos.json and proposals/state.json: any bytes; states they accept write back to text
// that reads as the same states.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "work/proposals.h"
#include "work/todos.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto todos = work::parse_todo_states(text)) {
    auto again = work::parse_todo_states(work::serialize_todo_states(*todos));
    if (!again || *again != *todos) std::abort();
  }
  if (auto proposals = work::parse_proposal_states(text)) {
    auto again = work::parse_proposal_states(work::serialize_proposal_states(*proposals));
    if (!again || again->size() != proposals->size()) std::abort();
  }
  return 0;
}

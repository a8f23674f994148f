// projects.json's reader: any bytes; a list it accepts writes back to text that reads
// as the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/project.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto projects =
      store::projects_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!projects) return 0;
  auto again = store::projects_from_json(store::projects_to_pretty_json(*projects));
  if (!again || !(*again == *projects)) std::abort();
  return 0;
}

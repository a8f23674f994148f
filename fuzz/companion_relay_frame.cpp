// One message from the public relay: the JSON is read, checked and answered. The
// companion server does not run here, so every request that would be forwarded is
// answered 502 and nothing leaves the process.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "companion/companion.h"
#include "companion/relay_forward.h"
#include "support/fuzz_home.h"

using namespace palimar;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never started: nothing is forwarded.
  static companion::Companion stopped;
  auto out = companion::handle_relay_frame(
      stopped.server(), std::string_view(reinterpret_cast<const char*>(data), size));
  if (!out) return 0;
  // An answer is always one object with the four keys.
  auto parsed = common::parse_json(*out);
  if (!parsed || !parsed->is_object() || parsed->size() != 4) std::abort();
  const int status = (*parsed)["status"].get<int>();
  if (status != 403 && status != 502) std::abort();
  return 0;
}

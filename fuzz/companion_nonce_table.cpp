// The seen-nonce file a previous program start left: any bytes. Reading it must never
// crash, and a nonce remembered after it is known on the next look.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "companion/auth.h"
#include "support/fuzz_home.h"

using namespace palimar;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_home().write(".ostrand/companion-nonces",
                          std::string(reinterpret_cast<const char*>(data), size));
  companion::forget_nonces_in_memory();
  const int64_t now = companion::now_ms();
  if (companion::remember_request_nonce("dev", "fuzz-fresh", now)) return 0;  // a full table
  if (!companion::remember_request_nonce("dev", "fuzz-fresh", now)) std::abort();
  return 0;
}

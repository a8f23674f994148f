// The Range header of a file request: any bytes, any file size; a partial answer always
// lies inside the file, and nothing but a well-formed single range is partial.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/byte_range.h"

using namespace palimar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  // Small sizes are where the edges are; the large ones test saturation.
  if (data[0] & 1) file_size %= 4096;
  const std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  const app::ByteRangeAnswer a = app::resolve_byte_range(header, file_size);
  if (a.kind == app::ByteRangeAnswer::Kind::kPartial) {
    if (file_size == 0 || a.first > a.last || a.last >= file_size) std::abort();
    if (a.length() > file_size) std::abort();
  }
  (void)app::content_range(a, file_size);
  return 0;
}

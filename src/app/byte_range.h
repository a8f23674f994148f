#pragma once
// The Range header of a request for a local file (attachment previews: a video element
// seeks by asking for the bytes it needs). One range of bytes is served; a header this
// reader does not take (another unit, several ranges, bad syntax) is ignored and the
// whole file answered, as a server without range support would.

#include <cstdint>
#include <string>
#include <string_view>

namespace palimar::app {

struct ByteRangeAnswer {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  // The bytes to send, `first` to `last` inclusive, within the file (kPartial only).
  uint64_t first = 0;
  uint64_t last = 0;

  uint64_t length() const { return last - first + 1; }
};

// `header` is the Range value ("" when the request has none); `size` the file's length.
ByteRangeAnswer resolve_byte_range(std::string_view header, uint64_t size);

// Content-Range of a partial answer ("bytes 0-99/1000") or of a refusal ("bytes */1000").
std::string content_range(const ByteRangeAnswer& answer, uint64_t size);

}  // namespace palimar::app

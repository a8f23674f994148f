#pragma once
// Reading a JSON object into a record field by field, with the causes a strict struct
// reader gives: "invalid type: <found>, expected struct <Name>", "missing field `<key>`",
// or the cause of the first field of the wrong type (fields are checked in declaration
// order; type errors come before missing fields). Keys a record does not name are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace palimar::common {

std::string missing_field(std::string_view key);

class RecordReader {
 public:
  // `struct_name` as the causes print it, e.g. "struct TaskPersona".
  RecordReader(const Json& value, std::string_view struct_name);

  // The value of a required field, or nullptr (then the field counts as missing).
  // Returns nullptr too once an error is recorded.
  const Json* required(std::string_view key);
  // The value of an optional field, or nullptr when absent.
  const Json* optional(std::string_view key);
  // Records the first error; later ones are dropped.
  void fail(std::string cause);

  // Reads a required field with `read` (a function Json -> Result<T>) into `out`.
  template <class T, class Read>
  void field(std::string_view key, T& out, Read read) {
    if (const Json* v = required(key)) take(*v, out, read);
  }
  template <class T, class Read>
  void optional_field(std::string_view key, T& out, Read read) {
    if (const Json* v = optional(key)) take(*v, out, read);
  }

  // Ok when the value was an object, every field read and none missing.
  Status finish() const;

 private:
  template <class T, class Read>
  void take(const Json& v, T& out, Read read) {
    auto r = read(v);
    if (!r) {
      fail(r.error());
      return;
    }
    out = std::move(*r);
  }

  const Json* object_ = nullptr;
  std::optional<std::string> error_;
  std::optional<std::string> first_missing_;
};

}  // namespace palimar::common

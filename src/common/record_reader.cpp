#include "common/record_reader.h"

namespace palimar::common {

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

RecordReader::RecordReader(const Json& value, std::string_view struct_name) {
  if (value.is_object()) {
    object_ = &value;
  } else {
    error_ = invalid_type(describe_json_value(value), struct_name);
  }
}

const Json* RecordReader::optional(std::string_view key) {
  if (error_ || !object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

const Json* RecordReader::required(std::string_view key) {
  const Json* v = optional(key);
  if (!v && !error_ && !first_missing_) first_missing_ = std::string(key);
  return v;
}

void RecordReader::fail(std::string cause) {
  if (!error_) error_ = std::move(cause);
}

Status RecordReader::finish() const {
  if (error_) return make_error(*error_);
  if (first_missing_) return make_error(missing_field(*first_missing_));
  return {};
}

}  // namespace palimar::common

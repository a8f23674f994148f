#pragma once
// A value or an error. Operations across the system answer this way. An error is a
// sentence meant for the page, carried unchanged, and a code that callers branch on —
// never on the sentence, which is worded for people and may change.

#include <string>
#include <utility>
#include <variant>

namespace palimar {

enum class ErrorCode {
  kFailed,         // nothing more to tell a caller than the sentence
  kNotFound,       // what was named does not exist (a project, an entry, a file)
  kNotReady,       // the part that would answer has not started yet, or has stopped
  kTimedOut,       // no answer within the time allowed; trying again may work
  kRefused,        // the peer or a rule said no
  kAlreadyExists,  // the thing to create is there already
  kUnexplained,    // a child program failed and said nothing about why
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::kFailed;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(ErrorCode code, std::string message) {
  return Error{std::move(message), code};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  ErrorCode code() const { return std::get<1>(data_).code; }
  // The whole error, code and sentence, to hand on to a caller.
  const Error& failure() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorCode code() const { return error_.code; }
  const Error& failure() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

// Returns the failure of a Result (any value type) from the enclosing function, code and
// sentence together; goes on when it succeeded.
#define PALIMAR_TRY(result)                                        \
  do {                                                             \
    if (auto&& palimar_try_result = (result); !palimar_try_result) \
      return ::palimar::Error{palimar_try_result.failure()};       \
  } while (0)

}  // namespace palimar

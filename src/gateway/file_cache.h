#pragma once
// What a small settings file held when it was last parsed, kept for as long as the file
// holds the same bytes. The request handler reads the settings, the takeover state and
// the projects for every call: each call still reads the file (so a change applies to the
// next call), but the same bytes are not parsed again.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace palimar::gateway {

template <class T>
class ParsedFile {
 public:
  using Parse = std::function<std::optional<T>(std::string_view text)>;
  using Fallback = std::function<T()>;

  // The parse of the file's bytes now; `fallback` when the file cannot be read or its
  // bytes do not parse (nothing is kept then). The lock is never held while parsing.
  T get(const std::filesystem::path& path, const Parse& parse, const Fallback& fallback) {
    auto text = common::read_file(path);
    if (!text) return fallback();
    {
      std::lock_guard lock(mutex_);
      if (kept_ && kept_text_ == *text) return *kept_;
    }
    std::optional<T> parsed = parse(*text);
    if (!parsed) return fallback();
    std::lock_guard lock(mutex_);
    kept_text_ = std::move(*text);
    kept_ = *parsed;
    return std::move(*parsed);
  }

 private:
  std::mutex mutex_;
  std::string kept_text_;
  std::optional<T> kept_;
};

}  // namespace palimar::gateway

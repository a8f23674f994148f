#pragma once
// What a small settings file held when it was last parsed. The request handler consults
// the settings, the takeover state and the projects for every call, and a change must
// apply to the next call. A file whose identity (device, inode, size, modification and
// change times) is what it was when it was read, and whose last change was already in
// the past at that read, cannot have changed since: it is neither read nor parsed again.
// A file changed in the same clock tick as the read could be changed once more without
// its times moving, so it is read again until a read happens after that tick; its bytes
// are then compared, and the same bytes are not parsed again.

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <memory>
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

  // The parse of the file's bytes now, shared with the other callers (it is never
  // copied); `fallback` when the file cannot be read or its bytes do not parse (nothing
  // is kept then). The lock is never held while parsing.
  std::shared_ptr<const T> get(const std::filesystem::path& path, const Parse& parse,
                               const Fallback& fallback) {
    // File times come from the coarse clock; taken before the look at the file, so that
    // any change after it gets a later time than a change that was already past.
    timespec read_start{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &read_start);
    struct stat st {};
    // A file that is not there (or cannot be looked at) could not be read either.
    if (::stat(path.c_str(), &st) != 0) return std::make_shared<const T>(fallback());
    {
      std::lock_guard lock(mutex_);
      if (kept_ && settled_ && kept_path_ == path.native() && same_file_state(st, kept_stat_))
        return kept_;
    }
    auto text = common::read_file(path);
    if (!text) return std::make_shared<const T>(fallback());
    const bool settled = earlier(st.st_mtim, read_start) && earlier(st.st_ctim, read_start);
    {
      std::lock_guard lock(mutex_);
      if (kept_ && kept_path_ == path.native() && kept_text_ == *text) {
        // The stat was taken before the read: a change in between shows at the next stat.
        kept_stat_ = st;
        settled_ = settled;
        return kept_;
      }
    }
    std::optional<T> parsed = parse(*text);
    if (!parsed) return std::make_shared<const T>(fallback());
    auto shared = std::make_shared<const T>(std::move(*parsed));
    std::lock_guard lock(mutex_);
    kept_path_ = path.native();
    kept_text_ = std::move(*text);
    kept_stat_ = st;
    settled_ = settled;
    kept_ = shared;
    return shared;
  }

 private:
  static bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
  static bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
  }

  std::mutex mutex_;
  std::string kept_path_;
  std::string kept_text_;
  struct stat kept_stat_ {};
  // Whether the kept stat proves the file unchanged while it stays the same.
  bool settled_ = false;
  std::shared_ptr<const T> kept_;
};

}  // namespace palimar::gateway

#pragma once
// The test host's clipboard: it keeps every text the program puts on the clipboard, in
// order, so that a test can read back what a user would have pasted.

#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace palimar::uihost {

class RecordingClipboard final : public platform::Clipboard {
 public:
  void set_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace palimar::uihost

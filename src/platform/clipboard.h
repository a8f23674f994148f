#pragma once
// The desktop clipboard. Core code hands text to the installed clipboard; the desktop
// program installs one that sets the toolkit's clipboard on its main loop, tests install
// one that records. Without one only the clipboard file is written.

#include <filesystem>
#include <memory>
#include <string>

namespace palimar::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Safe from any thread; a failure is dropped.
  virtual void set_text(const std::string& text) = 0;
};

void install_clipboard(std::shared_ptr<Clipboard> clipboard);

// "palimar-clipboard.txt" in $XDG_RUNTIME_DIR (else the temp folder), mode 0600.
std::filesystem::path clipboard_file_path();

// Writes the clipboard file, then hands the text to the installed clipboard.
void copy_text_to_clipboard(const std::string& text);

}  // namespace palimar::platform

#pragma once
// Hands paths and addresses to the desktop: the default program for a file or URI, and
// the file manager showing a folder or a selected file. Never through a shell.

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/process.h"

namespace palimar::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the file or folder with the desktop's default handler.
  virtual Status open_default(const std::filesystem::path& path) = 0;
  // Opens an http, https, mailto or tel address (the caller checks the scheme).
  virtual Status open_uri(const std::string& uri) = 0;
  // Shows the file manager on the file's folder with the file selected.
  virtual Status show_item(const std::filesystem::path& file) = 0;
  // Starts the application of a .desktop file with the folder as its argument, in our
  // environment changed by `env`.
  virtual Status launch_desktop_app(const std::filesystem::path& desktop_file,
                                    const std::filesystem::path& folder,
                                    const EnvironmentChange& env) {
    (void)desktop_file;
    (void)folder;
    (void)env;
    return make_error("无法启动应用");
  }
};

// The desktop's opener (GIO and the file manager's D-Bus interface). Tests may replace it.
Opener& opener();
void set_opener(std::shared_ptr<Opener> replacement);

}  // namespace palimar::platform

/*
 * Keeps one desktop entry that starts the program at log-in. Writing, testing and removing it go
 * through the same path function, so they agree on the file; the program to start is supplied by
 * the caller and quoted for the Exec line.
 */
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "platform/autostart.h"
#include "platform/known_folders.h"

namespace palimar::platform {
namespace fs = std::filesystem;
namespace {

// Exec= quoting of desktop entries: the path in double quotes with ", `, $ and \ escaped.
std::string quote_exec_argument(const std::string& arg) {
  // Works in two passes: characters special inside quotes get a backslash first, then each percent
  // sign is doubled. The path /opt/a$b 50% becomes "/opt/a\$b 50%%".
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  // A literal percent sign is a field code unless doubled.
  std::string escaped;
  for (const char c : out) {
    escaped.push_back(c);
    if (c == '%') escaped.push_back('%');
  }
  return escaped;
}

}  // namespace

fs::path autostart_entry_path() { return app_data_dir() / "autostart" / "palimar.desktop"; }

bool autostart_entry_exists() {
  std::error_code ec;
  return fs::is_regular_file(autostart_entry_path(), ec);
}

Status write_autostart_entry(const fs::path& executable) {
  const fs::path entry = autostart_entry_path();
  std::error_code ec;
  // A folder that already exists leaves `ec` clear, so only a real failure stops here.
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return make_error(ec.message());
  const std::string text = "[Desktop Entry]\nType=Application\nName=Palimar\nExec=" +
                           quote_exec_argument(executable.string()) +
                           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return common::write_file_atomic(entry, text);
}

Status remove_autostart_entry() {
  std::error_code ec;
  // A missing file leaves `ec` clear, which makes a repeated removal succeed.
  fs::remove(autostart_entry_path(), ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(ec.message());
  return p;
}

}  // namespace palimar::platform

#pragma once
// Where the user's folders are. Every path under the profile goes through here, so a
// test points HOME (and the XDG variables) at a temp folder and the whole system follows.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palimar::platform {

namespace fs = std::filesystem;

// The profile folder: $HOME when set and not empty, else the password database's home of
// the current user; none when neither is known.
std::optional<fs::path> find_profile_dir();
// The profile folder, or "." (the current directory) when it cannot be found.
fs::path profile_dir();

// The roaming application-data folder: $XDG_CONFIG_HOME, else ~/.config.
fs::path app_data_dir();
// The local application-data folder: $XDG_DATA_HOME, else ~/.local/share.
fs::path local_app_data_dir();
// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
fs::path cache_dir();
// The temporary folder: $TMPDIR, else /tmp.
fs::path temp_dir();
// The per-user runtime folder ($XDG_RUNTIME_DIR), when the session has one.
std::optional<fs::path> runtime_dir();

// The folders the desktop keeps for the user's files. Their names follow the desktop's
// language ("~/桌面" on a Chinese one): they come from user-dirs.dirs in the
// application-data folder, else from the XDG_*_DIR variable, else the English default.
enum class UserDir { kDesktop, kDocuments, kDownload };
fs::path user_dir(UserDir which);
// The folder that user-dirs.dirs text gives the key ("XDG_DESKTOP_DIR"): the last line
// `KEY="$HOME/…"` or `KEY="/…"`, with `\`-escapes undone; none when the key is absent
// or its value is neither form.
std::optional<fs::path> user_dir_from_text(std::string_view text, std::string_view key,
                                           const fs::path& home);

// The value of an environment variable, none when unset or not valid UTF-8.
std::optional<std::string> env_var(std::string_view name);

// Values of the folder variables that agents' settings write as %APPDATA%, $HOME and the
// like. The variable itself wins when set; otherwise the folder it stands for here
// (APPDATA, LOCALAPPDATA, USERPROFILE). PUBLIC has no counterpart and is empty unless set.
std::string folder_variable(std::string_view name);

}  // namespace palimar::platform

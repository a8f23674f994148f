#pragma once
// Installing the release that the last check offered: downloaded into a private folder,
// hashed while it streams in, and handed to the replacement script.

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/update_sources.h"
#include "common/result.h"

namespace palimar::app {

// The update folder, made private: $XDG_RUNTIME_DIR/palimar-update, else
// ~/.cache/palimar-update (or the sources' own folder), mode 0700, ours, not a link.
// "创建更新目录失败：{}" when it cannot be had.
Result<std::filesystem::path> update_folder(const UpdateSources& sources);

class UpdateState;

// Downloads and verifies `state`'s offered release and starts the hand-over, whose wait
// pipe `state` then holds; answers the downloaded file's path. Only one install runs at a
// time, and one that has handed over refuses further installs (the program is about to
// end). A requested `stop` (the program quits) ends the download.
Result<std::string> install_app_update(UpdateState& state, std::string_view url,
                                       std::string_view sha256, const UpdateSources& sources,
                                       std::stop_token stop = {});

}  // namespace palimar::app

/*
 * Walks the dropped paths in order and branches on what is on disk: a directory, another existing
 * entry, or nothing that can be reached. For a directory, registration comes first because the
 * agent hints are read from the registered path and the contract blocks need both. For a file, the
 * same steps on its parent folder are only a side step, and the import runs whatever came of them.
 */
#include "app/drop_paths.h"

#include <filesystem>

#include "agents/executable_lookup.h"
#include "common/text.h"
#include "store/paths.h"
#include "store/permissions.h"
#include "store/project.h"
#include "store/project_hooks.h"
#include "store/project_registry.h"

namespace palimar::app {

namespace fs = std::filesystem;

namespace {

// Counts the outcomes that are not "skipped": three outcomes with one skipped give 2. A failed
// injection is 0 as well, so the caller reports it like nothing to inject.
size_t inject_for(const store::ProjectHooks& hooks, const store::Project& project,
                  const std::vector<std::string>& hints) {
  if (hints.empty()) return 0;
  auto outcomes = hooks.inject_project_contracts(project, hints, false);
  if (!outcomes) return 0;
  size_t written = 0;
  for (const store::ContractOutcome& o : *outcomes) written += o.action != "skipped" ? 1 : 0;
  return written;
}

}  // namespace

Result<std::vector<std::string>> drop_paths(const std::vector<std::string>& paths,
                                            const Subsystems& services) {
  std::vector<std::string> messages;
  for (const std::string& text : paths) {
    const fs::path path(text);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);  // follows links
    if (!ec && fs::is_directory(st)) {
      // A refusal here returns at once, so the messages gathered for earlier paths are not
      // answered.
      PALIMAR_TRY(store::require_permission(store::Capability::kManage));
      Result<store::Project> added = store::add_project_record(text);
      PALIMAR_TRY(added);
      const std::vector<std::string> hints =
          agents::detect_project_agent_hints(fs::path(added->path));
      const size_t written = inject_for(*services.project_hooks(), *added, hints);
      // The executor is set only when exactly one hint was found; with none or several it is left
      // alone. A failed update does not undo the registration.
      if (hints.size() == 1) (void)store::update_project_executor(added->id, hints.front());
      messages.push_back(written > 0 ? "已登记项目「" + added->name + "」，并注入 " +
                                           std::to_string(written) + " 个 Agent 契约"
                                     : "已登记项目「" + added->name + "」");
      continue;
    }
    if (!ec && fs::exists(st)) {
      const fs::path folder = path.parent_path();
      // A bare file name has an empty parent and registers nothing. "/notes.txt" has the parent
      // "/", which has no relative part and is left alone too.
      if (!folder.empty()) {
        const std::string folder_text = common::lossy_utf8(folder.string());
        // Names differ by case on this file system, so only the same canonical folder
        // is the registered one.
        const bool leave = !folder.has_relative_path() ||
                           store::is_collecting_folder(folder_text) ||
                           store::registered_project_at(folder_text).has_value();
        // Without the permission only the registration is skipped; the import below still runs.
        if (!leave && store::require_permission(store::Capability::kManage)) {
          if (Result<store::Project> added = store::add_project_record(folder_text)) {
            const std::vector<std::string> hints =
                agents::detect_project_agent_hints(fs::path(added->path));
            if (hints.size() == 1) (void)store::update_project_executor(added->id, hints.front());
            (void)inject_for(*services.project_hooks(), *added, hints);
            messages.push_back("已按文件所在目录登记项目「" + added->name + "」");
          }
        }
      }
      Result<std::vector<store::Attachment>> imported = services.import_attachment_files({text});
      if (imported) {
        const std::string name = imported->empty() ? std::string() : imported->front().name;
        messages.push_back("已导入附件「" + name + "」");
      } else {
        std::string last = common::lossy_utf8(path.filename().string());
        if (last.empty()) last = text;
        messages.push_back(last + "：" + imported.error());
      }
      continue;
    }
    messages.push_back("路径不存在：" + text);
  }
  // Each path above adds a message or returns, so this is reached empty only for an empty input
  // list.
  if (messages.empty()) messages.push_back("没有可处理的路径");
  return messages;
}

}  // namespace palimar::app

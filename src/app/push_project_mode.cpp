/*
 * Resolves a directory from the command line to a registered project, pushes it through the given
 * services, and turns the outcome into a result file and an exit code. The argument-only form
 * builds a writer and the services, then hands over to the form that takes them. Both sides of the
 * path comparison are canonicalised, so a relative path or a symlink still finds its project.
 */
#include "app/push_project_mode.h"

#include "app/subsystems.h"

#include <cstring>

#include "common/file_io.h"
#include "platform/known_folders.h"
#include "store/container.h"
#include "store/project.h"

namespace palimar::app {

namespace fs = std::filesystem;

fs::path push_result_path() { return platform::temp_dir() / kPushResultName; }

Result<std::string> push_registered_project(const std::string& dir, const Subsystems& services) {
  std::error_code ec;
  const fs::path target = fs::canonical(fs::path(dir), ec);
  if (ec) return make_error("路径不存在：" + ec.message());

  std::optional<store::Project> match;
  for (const store::Project& p : store::load_projects()) {
    std::error_code pec;
    const fs::path candidate = fs::canonical(fs::path(p.path), pec);
    // A registered path that no longer resolves is passed over, so one deleted project does not
    // block pushing another.
    if (pec) continue;
    if (candidate == target) {
      match = p;
      break;
    }
  }
  if (!match) return make_error("该目录未登记为 Palimar 项目");
  PALIMAR_TRY(store::ensure_not_container(*match));
  return services.push_to_remote(*match);
}

int run_push_project_mode(int argc, char** argv) {
  // Checked before the services are built, so other command lines return without linking anything.
  if (argc < 3 || std::strcmp(argv[1], "--push-project") != 0) return -1;
  // The push writes no instruction file, but the services come with their writer.
  inject::ContractWriter writer;
  return run_push_project_mode(argc, argv, Subsystems(writer));
}

int run_push_project_mode(int argc, char** argv, const Subsystems& services) {
  if (argc < 3 || std::strcmp(argv[1], "--push-project") != 0) return -1;
  Result<std::string> pushed = push_registered_project(argv[2], services);
  const std::string text = pushed ? *pushed : "ERROR: " + pushed.error();
  // A result file that cannot be written changes nothing about the outcome.
  (void)common::write_file_atomic(push_result_path(), text);
  return pushed ? 0 : 1;
}

}  // namespace palimar::app

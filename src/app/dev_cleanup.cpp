#include "app/dev_cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "app/settings_commands.h"
#include "common/file_io.h"
#include "store/backups.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::app {

namespace {

constexpr const char* kDebugLabel = "Debug 编译缓存";

struct Cache {
  std::string label;
  fs::path relative;
};

bool is_build_folder_name(const std::string& name) {
  return name == "build" || name.starts_with("build-");
}

// The caches of a recognised tree, in the order they are cleaned: other configured build
// folders whole, then the intermediates of build/ (its programs stay), then the web caches.
std::vector<Cache> cache_table(const fs::path& root) {
  std::vector<Cache> caches;
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "build" || !name.starts_with("build-")) continue;
    std::error_code e2;
    if (fs::is_regular_file(it->path() / "CMakeCache.txt", e2)) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  for (const auto& name : others) caches.push_back({kDebugLabel, name});
  caches.push_back({"Release 旧构建脚本缓存（保留 exe）", fs::path("build") / "CMakeFiles"});
  caches.push_back({"Release 依赖编译缓存（保留 exe）", fs::path("build") / "_deps"});
  caches.push_back({"Vite 依赖缓存", fs::path("web") / "node_modules" / ".vite"});
  caches.push_back({"前端构建产物（可重新生成）", fs::path("web") / "dist"});
  return caches;
}

enum class Walk { kMissing, kRealFolders, kLinked };

// Whether every component from `root` down to and including `relative` is a real folder:
// a link anywhere (a node_modules linked elsewhere) would lead the deletion out of the tree.
Walk walk_real_folders(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return Walk::kMissing;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return Walk::kLinked;
  }
  return Walk::kRealFolders;
}

bool contains_path(const fs::path& dir, const std::optional<fs::path>& file) {
  if (!file) return false;
  auto d = dir.lexically_normal();
  auto f = file->lexically_normal();
  auto mismatch = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return mismatch.first == d.end();
}

OrderedJson item(const std::string& label, const fs::path& path, uint64_t size, bool removed,
                 const std::string& note) {
  OrderedJson j = OrderedJson::object();
  j["label"] = label;
  j["path"] = path.string();
  j["size"] = size;
  j["removed"] = removed;
  j["note"] = note;
  return j;
}

}  // namespace

fs::path dev_source_root(const fs::path& program_dir) {
  const fs::path dir = program_dir.lexically_normal();
  if (is_build_folder_name(dir.filename().string()) && dir.has_parent_path() &&
      dir.parent_path() != dir)
    return dir.parent_path();
  return dir;
}

Status recognise_source_tree(const fs::path& root) {
  const std::string not_tree = "该目录不是 Palimar 的源码目录，只清理旧备份：" + root.string();
  auto cmake = common::read_regular_file_prefix(root / "CMakeLists.txt", size_t{1} << 20, false);
  auto package =
      common::read_regular_file_prefix(root / "web" / "package.json", size_t{1} << 20, false);
  if (!cmake || !package) {
    return make_error("未找到 CMakeLists.txt 或 web/package.json，只清理旧备份：" + root.string());
  }
  if (cmake->find("project(palimar") == std::string::npos) return make_error(not_tree);
  auto parsed = common::parse_json(*package);
  if (!parsed || !parsed->is_object() || !parsed->contains("name") ||
      !(*parsed)["name"].is_string() || (*parsed)["name"].get<std::string>() != "palimar-web")
    return make_error(not_tree);
  return Status();
}

bool is_source_tree_build(const fs::path& program) {
  if (!program.has_parent_path()) return false;
  return recognise_source_tree(dev_source_root(program.parent_path())).ok();
}

OrderedJson cleanup_dev_artifacts(const std::optional<fs::path>& program) {
  uint64_t removed = 0, freed = 0;
  OrderedJson notes = OrderedJson::array();
  OrderedJson items = OrderedJson::array();
  auto report = [&] {
    OrderedJson r = OrderedJson::object();
    r["removed"] = removed;
    r["freed"] = freed;
    r["notes"] = notes;
    r["items"] = items;
    return r;
  };
  if (!program || !program->has_parent_path() || program->parent_path().empty()) {
    notes.push_back("无法确定应用目录");
    return report();
  }

  const fs::path root = dev_source_root(program->parent_path());
  if (auto tree = recognise_source_tree(root); !tree) {
    notes.push_back(tree.error());
  } else {
    for (const Cache& cache : cache_table(root)) {
      const fs::path path = root / cache.relative;
      const Walk walk = walk_real_folders(root, cache.relative);
      if (walk == Walk::kMissing) continue;
      if (walk == Walk::kLinked) {
        notes.push_back(cache.label + "：路径经过链接，跳过");
        items.push_back(item(cache.label, path, 0, false, "路径经过链接，跳过"));
        continue;
      }
      const uint64_t size = dir_size(path);
      if (contains_path(path, program)) {
        notes.push_back(cache.label + "：当前正运行 Debug 版，跳过");
        items.push_back(item(cache.label, path, size, false, "当前正运行 Debug 版，跳过"));
        continue;
      }
      std::error_code ec;
      fs::remove_all(path, ec);
      if (ec) {
        notes.push_back(cache.label + "：删除失败 " + ec.message());
        items.push_back(item(cache.label, path, size, false, "删除失败：" + ec.message()));
        continue;
      }
      ++removed;
      freed += size;
      items.push_back(item(cache.label, path, size, true, ""));
    }
  }

  const int64_t keep = std::clamp<int64_t>(store::load_config().backup_keep, 1, 50);
  const fs::path backups = store::backups_dir();
  std::error_code ec;
  if (fs::is_directory(backups, ec)) {
    const uint64_t size = dir_size(backups);
    const store::PruneResult pruned = store::prune_backups(static_cast<uint64_t>(keep));
    const std::string label = "旧备份（保留最近 " + std::to_string(keep) + " 份）";
    if (pruned.removed > 0) {
      ++removed;
      freed += pruned.freed;
      items.push_back(item(label, backups, pruned.freed, true,
                           "删除 " + std::to_string(pruned.removed) + " 个旧备份文件"));
    } else {
      items.push_back(item(label, backups, size, false, "没有超过保留数量的旧备份"));
    }
  }
  if (removed == 0) notes.push_back("没有可清理的缓存或旧备份（或文件正被占用）");
  return report();
}

}  // namespace palimar::app

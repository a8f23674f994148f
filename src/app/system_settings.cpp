#include "app/system_settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/file_io.h"
#include "platform/autostart.h"
#include "store/paths.h"

namespace palimar::app {
namespace fs = std::filesystem;
namespace {

std::string owner_name(uid_t uid) {
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
    return result->pw_name;
  return std::to_string(uid);
}

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// What a new folder would get: everything the umask lets through. The mask is read from
// the kernel's status of this process: setting it to read it back would, for a moment,
// let every file another thread creates come out unmasked.
mode_t default_dir_mode() {
  mode_t mask = 022;
  if (auto status = common::read_file("/proc/self/status")) {
    const size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      unsigned value = 0;
      if (std::sscanf(status->c_str() + at + 7, "%o", &value) == 1) mask = value & 0777;
    }
  }
  return 0777 & ~mask;
}

}  // namespace

bool autostart_status() { return platform::autostart_entry_exists(); }

Result<bool> autostart_set(bool enabled) {
  if (enabled) {
    auto exe = platform::current_executable();
    PALIMAR_TRY(exe);
    PALIMAR_TRY(platform::write_autostart_entry(*exe));
  } else {
    // As with the removal of a missing value, a failed removal is not examined.
    (void)platform::remove_autostart_entry();
  }
  return autostart_status();
}

OrderedJson acl_status() {
  OrderedJson out = OrderedJson::object();
  struct stat st {};
  if (::stat(store::data_dir().c_str(), &st) != 0) {
    out["protected"] = false;
    out["detail"] = "数据目录尚未创建";
    return out;
  }
  out["protected"] = (st.st_mode & 077) == 0;
  out["detail"] = "权限 " + mode_text(st.st_mode) + " / 所有者 " + owner_name(st.st_uid);
  return out;
}

Result<std::string> harden_data_acl() {
  const fs::path dir = store::data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建数据目录失败：" + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return make_error("修改目录权限失败：" + common::errno_text(errno));
  return std::string(
      "已把数据目录权限设为 0700，只有当前用户可以读写；注意：这挡不住 root "
      "和能以你身份运行的程序");
}

Result<std::string> relax_data_acl() {
  const fs::path dir = store::data_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::string("数据目录尚未创建，无需解除");
  const mode_t mode = default_dir_mode();
  if (::chmod(dir.c_str(), mode) != 0)
    return make_error("修改目录权限失败：" + common::errno_text(errno));
  return "已把数据目录权限恢复为 " + mode_text(mode) + "（按当前 umask 新建目录的默认权限）";
}

}  // namespace palimar::app

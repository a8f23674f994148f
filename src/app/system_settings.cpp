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

// What a new folder would get: everything the umask lets through.
mode_t default_dir_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0777 & ~mask;
}

}  // namespace

bool autostart_status() { return platform::autostart_entry_exists(); }

Result<bool> autostart_set(bool enabled) {
  if (enabled) {
    auto exe = platform::current_executable();
    if (!exe) return make_error(exe.error());
    if (auto s = platform::write_autostart_entry(*exe); !s) return make_error(s.error());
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
      "已关闭权限继承并确保当前用户完全控制；注意：这不是拒绝其他本机账号的安全边界");
}

Result<std::string> relax_data_acl() {
  const fs::path dir = store::data_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::string("数据目录尚未创建，无需解除");
  if (::chmod(dir.c_str(), default_dir_mode()) != 0)
    return make_error("修改目录权限失败：" + common::errno_text(errno));
  return std::string("已恢复目录继承并移除显式授权，数据目录回到默认 ACL");
}

}  // namespace palimar::app

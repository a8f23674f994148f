#pragma once
// The four capability switches of permissions.json. Everything is allowed until the
// user switches something off; guarded operations call require_permission before their
// work and pass its refusal on unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace palimar::store {

enum class Capability { kRead, kManage, kExecute, kGit };

struct Permissions {
  bool read = true;
  bool manage = true;
  bool execute = true;
  bool git = true;
  bool operator==(const Permissions&) const = default;
};

// "读取项目文件", "管理项目与账本", "执行 Agent 与终端命令", "Git 提交与推送".
std::string_view permission_label(Capability capability);
// "read", "manage", "execute" or "git" exactly; none for anything else.
std::optional<Capability> parse_capability(std::string_view name);

// Read afresh at every call. Never fails: a missing file gives all four true; a damaged
// one is moved aside as permissions.broken-<stamp> and all four true are used.
Permissions load_permissions();
// The file's reader: one object of booleans, missing keys true, other keys ignored.
Result<Permissions> permissions_from_json(std::string_view text);
// Keys read, manage, execute, git in that order.
OrderedJson permissions_to_value(const Permissions& permissions);

// Succeeds when the switch is on; otherwise
// "权限未授予：<label>。请在设置中开启「<label>」后重试。".
Status require_permission(Capability capability);

// Command get_permissions.
Result<OrderedJson> get_permissions();
// Command set_permission: the capability is trimmed and lower-cased before matching;
// "未知权限：<as given>" otherwise. Answers the new record. A damaged file that cannot be
// moved aside is never written over: "写入权限配置失败：无法移开损坏的 permissions.json：{}".
Result<OrderedJson> set_permission(std::string_view capability, bool allowed);

}  // namespace palimar::store

#include "store/permissions.h"

#include <filesystem>

#include "common/file_io.h"
#include "common/text.h"
#include "store/broken_file.h"
#include "store/paths.h"

namespace palimar::store {

namespace {

bool* field(Permissions& p, Capability c) {
  switch (c) {
    case Capability::kRead:
      return &p.read;
    case Capability::kManage:
      return &p.manage;
    case Capability::kExecute:
      return &p.execute;
    case Capability::kGit:
      return &p.git;
  }
  return &p.read;
}

}  // namespace

std::string_view permission_label(Capability capability) {
  switch (capability) {
    case Capability::kRead:
      return "读取项目文件";
    case Capability::kManage:
      return "管理项目与账本";
    case Capability::kExecute:
      return "执行 Agent 与终端命令";
    case Capability::kGit:
      return "Git 提交与推送";
  }
  return "";
}

std::optional<Capability> parse_capability(std::string_view name) {
  if (name == "read") return Capability::kRead;
  if (name == "manage") return Capability::kManage;
  if (name == "execute") return Capability::kExecute;
  if (name == "git") return Capability::kGit;
  return std::nullopt;
}

Result<Permissions> permissions_from_json(std::string_view text) {
  Result<Json> parsed = common::parse_json(text);
  PALIMAR_TRY(parsed);
  const Json& obj = *parsed;
  if (!obj.is_object())
    return make_error(common::invalid_type(common::describe_json_value(obj), "struct Permissions"));
  Permissions p;
  for (const char* key : {"read", "manage", "execute", "git"}) {
    auto it = obj.find(key);
    if (it == obj.end()) continue;
    Result<bool> v = common::read_bool(*it);
    PALIMAR_TRY(v);
    *field(p, *parse_capability(key)) = *v;
  }
  return p;
}

OrderedJson permissions_to_value(const Permissions& p) {
  OrderedJson out = OrderedJson::object();
  out["read"] = p.read;
  out["manage"] = p.manage;
  out["execute"] = p.execute;
  out["git"] = p.git;
  return out;
}

namespace {

// The switches in the file, the defaults for a missing or damaged one. A damaged file is
// moved aside for the user to inspect; the error says when that failed, so that a
// change never writes over it.
Result<Permissions> read_or_set_aside() {
  const fs::path path = permissions_path();
  common::FileRead r = common::read_file_state(path);
  if (r.state == common::ReadState::kMissing) return Permissions{};
  if (r.state == common::ReadState::kOk) {
    Result<Permissions> p = permissions_from_json(r.data);
    if (p) return *p;
  }
  Status moved = move_aside_broken(path, "permissions");
  if (!moved) return make_error("无法移开损坏的 permissions.json：" + moved.error());
  return Permissions{};
}

}  // namespace

Permissions load_permissions() {
  Result<Permissions> p = read_or_set_aside();
  return p ? *p : Permissions{};
}

Status require_permission(Capability capability) {
  Permissions p = load_permissions();
  if (*field(p, capability)) return {};
  const std::string label(permission_label(capability));
  return make_error("权限未授予：" + label + "。请在设置中开启「" + label + "」后重试。");
}

Result<OrderedJson> get_permissions() { return permissions_to_value(load_permissions()); }

Result<OrderedJson> set_permission(std::string_view capability, bool allowed) {
  const std::optional<Capability> cap =
      parse_capability(common::to_lower(common::trim(capability)));
  if (!cap) return make_error("未知权限：" + std::string(capability));
  Result<Permissions> loaded = read_or_set_aside();
  if (!loaded) return make_error("写入权限配置失败：" + loaded.error());
  Permissions p = *loaded;
  *field(p, *cap) = allowed;
  const fs::path path = permissions_path();
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return make_error("创建配置目录失败：" + ec.message());
  Status written =
      common::write_file_atomic(path, common::dump_json_pretty(permissions_to_value(p)));
  if (!written) return make_error("写入权限配置失败：" + written.error());
  return permissions_to_value(p);
}

}  // namespace palimar::store

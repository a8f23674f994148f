#pragma once
// What the companion's routes call of the other subsystems. Every entry has a default —
// the empty value, or a not-ready error for an operation — so the routes are complete in
// shape before those subsystems exist; the application links the real ones in.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace palimar::companion {

// An operation's answer when the desktop has no main window to act for (a 503).
inline constexpr std::string_view kMainWindowNotReady = "main window is not ready";

struct CompanionServices {
  // The desktop's dashboard snapshot, built afresh.
  std::function<Result<OrderedJson>()> build_snapshot;
  // {"agents": [...], "pools": [...]} and the SkillView list.
  std::function<OrderedJson()> personas;
  std::function<OrderedJson()> skills;
  // An operation of work tracking, session chat, search or injection, by the name of
  // the operation a route calls, with the route's decrypted body. The default answers
  // "该功能尚未就绪：<name>".
  std::function<Result<OrderedJson>(std::string_view operation, const Json& body)> operation;
  // Shows the file in the file manager; a phone never has the desktop launch a file.
  std::function<Status(const std::string& path)> open_path;

  CompanionServices();
};

void set_companion_services(std::shared_ptr<const CompanionServices> services);
std::shared_ptr<const CompanionServices> companion_services();

}  // namespace palimar::companion

#pragma once
// The desktop's side of the companion's routes: work tracking, session chat, search,
// skills and personas, each through the operation the desktop command of the same name
// calls.

#include <memory>

#include "app/app_handle.h"
#include "app/subsystems.h"
#include "companion/delegate.h"
#include "inject/contract_writer.h"
#include "work/todo_runs.h"

namespace palimar::chat {
class ChatState;
}  // namespace palimar::chat

namespace palimar::app {

// Without `app` the run, proposal and chat routes say the desktop is not ready, and so
// does the run route without `runs` and `launches`. The writer, the chat state and the
// runs must outlive the answer and every server started with it.
std::shared_ptr<companion::CompanionDelegate> make_desktop_companion(
    std::shared_ptr<const Subsystems> services, inject::ContractWriter& writer,
    chat::ChatState& chat, AppHandle* app, work::TodoRuns* runs = nullptr,
    work::DispatchHost* launches = nullptr);

}  // namespace palimar::app

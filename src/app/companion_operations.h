#pragma once
// The work-tracking, session-chat, skill and persona operations the companion's routes
// call, by the operation name a route carries, with the route's body.

#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "app/neighbour_services.h"
#include "common/json.h"
#include "common/result.h"
#include "inject/contract_writer.h"

namespace palimar::chat {
class ChatState;
}  // namespace palimar::chat

namespace palimar::app {

// None when the name is not one of the operations linked here.
std::optional<Result<OrderedJson>> companion_operation(AppHandle* app, chat::ChatState& chat,
                                                       const NeighbourServices& services,
                                                       inject::ContractWriter& writer,
                                                       std::string_view name, const Json& body);

}  // namespace palimar::app

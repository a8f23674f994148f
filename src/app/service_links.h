#pragma once
// How the subsystems reach each other. Application links them once when it is built;
// the push mode, which runs instead of the application, links them itself.

#include "app/neighbour_services.h"
#include "inject/contract_writer.h"

namespace palimar::chat {
class ChatState;
}  // namespace palimar::chat

namespace palimar::app {

// The functions the snapshot, the jobs, dropped paths and the push mode call of the
// other subsystems, with every subsystem built so far linked in. Whatever writes
// instruction files queues on `writer`, which must outlive the services. Without `chat`
// (the push mode) no chat run is listed; the state must outlive the services too.
NeighbourServices linked_neighbour_services(inject::ContractWriter& writer,
                                            chat::ChatState* chat = nullptr);

}  // namespace palimar::app

#pragma once
// A shell's side of one call, in the text form both shells carry: the argument body as
// text in, the answer as the envelope {"ok": <value>} or {"err": "<text>"} out.

#include <functional>
#include <string>

#include "app/command_call.h"
#include "app/dispatcher.h"

namespace palimar::app {

// Blank text is the empty object; JSON text is its value; anything else travels as raw
// bytes, which have no keys.
ArgBody body_from_text(std::string text);

std::string answer_envelope(const CommandAnswer& answer);

// Dispatches the call; a name that is no command gets the not-found text. `reply` is
// called exactly once, possibly later and from a task thread.
void invoke_with_envelope(Dispatcher& dispatcher, std::string label, std::string command,
                          std::string args_text, std::function<void(std::string envelope)> reply);

}  // namespace palimar::app

#pragma once
// The global persona library: persona documents directly in personas/ and their
// attachments in personas/assets. Storage only; nothing re-renders after a change.

#include <string>

#include "common/json.h"
#include "common/result.h"

namespace palimar::inject {

Result<OrderedJson> list_personas();
Result<OrderedJson> read_persona(const std::string& name);
Result<OrderedJson> save_persona(const std::string& name, const std::string& content);
Result<OrderedJson> delete_persona(const std::string& name);
Result<OrderedJson> attach_persona(const std::string& source);

}  // namespace palimar::inject

#pragma once
// The model option of an ACP session: reading it from the agent's answers, switching it,
// and right after a resident session is loaded or created, putting it on the model the
// user chose (and, for OpenCode, on one of the user's own providers rather than one of
// OpenCode's built-in free models).

#include <optional>
#include <string>
#include <vector>

#include "chat/resident_session.h"
#include "common/json.h"
#include "common/result.h"

namespace palimar::chat {

std::optional<AcpModelConfig> parse_acp_model_config(const Json& result);
Result<AcpModelConfig> set_acp_model(ResidentSession& session, const std::string& acp_session_id,
                                     const std::string& model);
// Never fails: every problem inside is absorbed.
void sync_acp_session_model(ResidentSession& session, const std::string& acp_session_id,
                            const std::string& requested_id, const Json& result);

// "<providerID>/<modelID>" of OpenCode's newest assistant message of a provider of the
// user's own, from its message database.
std::optional<std::string> last_opencode_model();

// The keys of the first "provider" object of an OpenCode configuration text, raw as they
// stand between their quotes; the text need not be valid JSON (comments are fine).
std::vector<std::string> opencode_provider_ids(std::string_view text);

}  // namespace palimar::chat

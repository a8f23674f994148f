#pragma once
// The model chosen for each agent session, remembered across runs and restarts in
// session-models.json. New and draft sessions of one agent share the key "<agent>|".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palimar::chat {

// Trimmed; empty for a blank id or one starting with "draft-".
std::string normalized_session_id(std::string_view session_id);
// "<agentId>|<normalised session id>".
std::string session_model_key(std::string_view agent_id, std::string_view session_id);
std::filesystem::path session_models_path();

// A model name may never begin with "-": it goes onto an agent's command line.
bool is_acceptable_model_name(std::string_view model);

std::optional<std::string> remembered_session_model(std::string_view agent_id,
                                                    std::string_view session_id);
// Stores the trimmed model, or forgets the key when it is absent or blank, then writes
// the whole table (atomically). A failed write is ignored; memory keeps the change.
void remember_session_model(std::string_view agent_id, std::string_view session_id,
                            std::optional<std::string_view> model);
// Moves the model kept under "<agent>|" to the new session's own key.
void carry_new_session_model(std::string_view agent_id, std::string_view session_id);

// Test support: the next use reads the file again.
void reset_session_model_store();

}  // namespace palimar::chat

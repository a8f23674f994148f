#pragma once
// One project's readable agent conversations and its recent ledger events as one
// Markdown file under exports/. Where an agent keeps its conversations only in the cloud
// the file says so instead of filling the gap with ledger records. Message text passes
// the secret masking, and the file is private to the user (0600) and replaced in one step.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "agents/transcript_reader.h"
#include "common/result.h"
#include "store/ledger_entry.h"
#include "store/project.h"

namespace palimar::agents {

inline constexpr size_t kExportSessions = 30;
inline constexpr size_t kExportMessages = 150;
inline constexpr size_t kExportCharBudget = 400000;
inline constexpr size_t kExportLedgerLines = 40;

// The project's name with every character that is not a letter, digit or "_" as "-",
// then "-conversations.md".
std::string export_file_name(std::string_view project_name);

// True when the session worked in the project (by folder, else by project name).
bool session_in_project(const AgentSession& session, const store::Project& project);

using TranscriptReader = std::function<std::vector<SessionMessage>(const AgentSession&, size_t)>;

// The file's text; `exported_at` is the head's time.
std::string render_conversation_export(const store::Project& project,
                                       const std::vector<AgentSession>& sessions,
                                       const std::vector<store::LedgerEntry>& ledger,
                                       const TranscriptReader& transcript,
                                       std::string_view exported_at);

// Writes exports/<file name> for the project; answers the file's path.
Result<std::string> export_project_conversations(std::string_view project_id);

}  // namespace palimar::agents

#pragma once
// How names written by other programs (installed applications, shortcuts, folders,
// process images) are judged: a normalized form that makes them comparable, the agent
// keywords, and the filter for updaters, uninstallers, runtimes and similar companions.

#include <array>
#include <string>
#include <string_view>

namespace palimar::agents {

// Lower-cased (full Unicode mapping), every character that is not a Unicode letter or
// digit turned into a blank, runs of blanks collapsed, no blank at either end.
std::string normalize_agent_name(std::string_view text);

// The 64 words and phrases that mark an AI coding agent, lower-case.
extern const std::array<std::string_view, 64> kAgentKeywords;
// The 24 fragments that mark an auxiliary program. "update " and " hub" carry a blank.
extern const std::array<std::string_view, 24> kAuxiliaryWords;

// True when the already normalized text contains a keyword (bytes, not word-bounded).
bool contains_agent_keyword(std::string_view normalized);
// True when the raw text, lower-cased but not normalized, contains an auxiliary fragment.
bool is_auxiliary_program(std::string_view text);

// Names under which other parts of the system know the same helpers.
inline std::string normalize_words(std::string_view text) { return normalize_agent_name(text); }
inline bool is_auxiliary_program_name(std::string_view text) { return is_auxiliary_program(text); }

}  // namespace palimar::agents

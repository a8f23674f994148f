#pragma once
// One search over everything the workbench knows: projects, todos, ledger entries, the
// titles of agent sessions and what was said in them. One case-insensitive substring, a
// fixed order of sources, nothing ranked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/sessions_record.h"
#include "agents/transcript_reader.h"
#include "common/json.h"
#include "store/ledger.h"
#include "store/project.h"

namespace palimar::agents {

struct SearchHit {
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string project;
  std::string session_id;
  std::string agent_id;
  std::string source;
  std::string project_id;
  std::string todo_id;
  std::string entry_id;
};

struct SearchTodo {
  std::string id;
  std::string project;
  std::string content;
  std::string status;
};

// Where the search reads from; each is called only once the query is long enough. The
// todos come from the layer above, which derives them from the ledger it is given.
class SearchSources {
 public:
  virtual ~SearchSources() = default;
  virtual std::vector<store::Project> projects() const = 0;
  virtual store::LedgerList ledger() const = 0;
  virtual std::vector<SearchTodo> todos(const store::LedgerList& ledger) const = 0;
  virtual std::vector<AgentSession> sessions() const = 0;
  virtual std::vector<SessionMessage> transcript(const AgentSession& session,
                                                 size_t limit) const = 0;
};

inline constexpr uint64_t kDefaultSearchHits = 40;
inline constexpr uint64_t kMaxSearchHits = 80;

// The limit as the command takes it: 40 when absent, else held to 1..80.
size_t search_limit(std::optional<uint64_t> limit);

std::vector<SearchHit> search_workspace(std::string_view query, size_t limit,
                                        const SearchSources& sources);

// The one-line excerpt around the first match of the lower-cased query, with secret
// shapes masked. The match is found in the lower-cased text and carried back to the
// text's own characters, also where lower-casing changes a character's length.
std::string make_search_snippet(std::string_view text, std::string_view lowered_query);

// Objects with the keys in field order (the command's answer).
OrderedJson search_hits_ordered_json(const std::vector<SearchHit>& hits);
// Key-sorted objects (the companion server's answer).
Json search_hits_json(const std::vector<SearchHit>& hits);

// Todo objects of work tracking ("id", "project", "content", "status").
std::vector<SearchTodo> search_todos(const OrderedJson& todos);

}  // namespace palimar::agents

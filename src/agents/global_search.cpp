#include "agents/global_search.h"

#include <algorithm>

#include "common/redact.h"
#include "common/text.h"

namespace palimar::agents {

namespace {

constexpr std::string_view kDot = " · ";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kMasked = "[已脱敏]";
constexpr size_t kEntryWindow = 1200;
constexpr size_t kJsonlQuota = 30;
constexpr size_t kOtherQuota = 24;
constexpr size_t kJsonlMessages = 80;
constexpr size_t kOtherMessages = 40;
constexpr size_t kSnippetBefore = 36;
constexpr size_t kSnippetWidth = 120;
constexpr size_t kSnippetFallback = 90;

bool contains(std::string_view candidate, std::string_view lowered_query) {
  return common::to_lower(candidate).find(lowered_query) != std::string::npos;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += ' ';
    out += p;
    first = false;
  }
  return out;
}

// Only a store that counts its messages can tell that a session has none: Codex's index
// and state database keep no count, so its records say 0 whatever the rollout holds.
bool holds_no_messages(const AgentSession& s) {
  return s.message_count == 0 && s.agent_id != "codex";
}

bool is_search_agent(std::string_view id) {
  return id == "codex" || id == "opencode" || id == "claude-code" || id == "copilot-cli";
}

// Byte offsets of each code point of `text`, with text.size() at the end.
std::vector<size_t> code_point_offsets(std::string_view text) {
  std::vector<size_t> at;
  size_t pos = 0;
  while (pos < text.size()) {
    at.push_back(pos);
    common::decode_utf8(text, pos);
  }
  at.push_back(text.size());
  return at;
}

// The number of the text's code points that lie before lowered byte `match`: each code
// point is lower-cased alone and its lowered length added until the match is reached.
size_t code_points_before(std::string_view text, const std::vector<size_t>& offsets, size_t match) {
  size_t lowered = 0;
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    const size_t len =
        common::to_lower(text.substr(offsets[i], offsets[i + 1] - offsets[i])).size();
    // A match that begins inside a character's lowered form begins at that character.
    if (lowered + len > match) return i;
    lowered += len;
  }
  return offsets.size() - 1;
}

}  // namespace

size_t search_limit(std::optional<uint64_t> limit) {
  return static_cast<size_t>(
      std::clamp<uint64_t>(limit.value_or(kDefaultSearchHits), 1, kMaxSearchHits));
}

std::string make_search_snippet(std::string_view raw, std::string_view lowered_query) {
  // Masked first so the search never shows a whole key, and again after the cut so that
  // a key the window cuts into shows no recognisable piece either.
  const std::string text = common::redact_secrets(raw, kMasked);
  const std::string lower = common::to_lower(text);
  const size_t match = lowered_query.empty() ? std::string::npos : lower.find(lowered_query);
  const std::vector<size_t> offsets = code_point_offsets(text);
  const size_t count = offsets.size() - 1;
  if (match == std::string::npos) {
    const size_t end = offsets[std::min(count, kSnippetFallback)];
    return common::redact_secrets(std::string_view(text).substr(0, end), kMasked);
  }
  const size_t before = code_points_before(text, offsets, match);
  const size_t first = before > kSnippetBefore ? before - kSnippetBefore : 0;
  const size_t last = std::min(count, first + kSnippetWidth);
  std::string window(std::string_view(text).substr(offsets[first], offsets[last] - offsets[first]));
  std::replace(window.begin(), window.end(), '\n', ' ');
  std::string out(kEllipsis);
  out += common::redact_secrets(window, kMasked);
  out += kEllipsis;
  return out;
}

std::vector<SearchHit> search_workspace(std::string_view query_text, size_t limit,
                                        const SearchSources& sources) {
  std::vector<SearchHit> hits;
  const std::string q = common::to_lower(common::trim(query_text));
  if (common::count_code_points(q) < 2 || limit == 0) return hits;
  auto full = [&] { return hits.size() >= limit; };

  for (const store::Project& p : sources.projects()) {
    if (full()) break;
    if (!contains(join({p.name, p.alias, p.note, p.path}), q)) continue;
    SearchHit h;
    h.kind = "project";
    h.title = p.alias.empty() ? p.name : p.alias;
    h.subtitle = p.path;
    h.project = p.name;
    h.project_id = p.id;
    hits.push_back(std::move(h));
  }
  if (full()) return hits;

  const store::LedgerList ledger = sources.ledger();
  for (const SearchTodo& t : sources.todos(ledger)) {
    if (contains(t.content, q)) {
      SearchHit h;
      h.kind = "todo";
      h.title = common::replace_all(t.content, "\n", " ");
      h.subtitle = t.project + std::string(kDot) + t.status;
      h.project = t.project;
      h.todo_id = t.id;
      hits.push_back(std::move(h));
    }
    if (full()) return hits;
  }

  if (ledger) {
    const size_t n = ledger->size();
    for (size_t i = 0; i < n && i < kEntryWindow; ++i) {
      const store::LedgerEntry& e = (*ledger)[n - 1 - i];
      if (contains(join({e.summary, e.content, e.message}), q)) {
        SearchHit h;
        h.kind = "entry";
        h.title = make_search_snippet(e.summary, q);
        h.subtitle = e.project + std::string(kDot) + e.kind + std::string(kDot) + e.timestamp;
        h.project = e.project;
        h.agent_id = e.agent;
        h.entry_id = e.id;
        hits.push_back(std::move(h));
      }
      if (full()) return hits;
    }
  }

  std::vector<AgentSession> sessions;
  for (AgentSession& s : sources.sessions())
    if (is_search_agent(s.agent_id)) sessions.push_back(std::move(s));
  auto session_hit = [](const AgentSession& s, std::string title) {
    SearchHit h;
    h.kind = "session";
    h.title = std::move(title);
    h.subtitle = s.agent + std::string(kDot) + s.project;
    h.project = s.project;
    h.session_id = s.id;
    h.agent_id = s.agent_id;
    h.source = s.source;
    return h;
  };
  for (const AgentSession& s : sessions) {
    if (contains(join({s.title, s.project, s.cwd}), q)) hits.push_back(session_hit(s, s.title));
    if (full()) return hits;
  }
  size_t jsonl_read = 0;
  size_t other_read = 0;
  for (const AgentSession& s : sessions) {
    if (s.source.empty() || holds_no_messages(s)) continue;
    const bool jsonl = s.source.size() >= 6 && s.source.ends_with(".jsonl");
    size_t& read = jsonl ? jsonl_read : other_read;
    if (read >= (jsonl ? kJsonlQuota : kOtherQuota)) continue;
    ++read;
    for (const SessionMessage& m : sources.transcript(s, jsonl ? kJsonlMessages : kOtherMessages)) {
      if (!contains(m.text, q)) continue;
      hits.push_back(session_hit(s, s.title + std::string(kDot) + make_search_snippet(m.text, q)));
      break;
    }
    if (full()) return hits;
  }
  return hits;
}

namespace {
// The page takes the hits in field order, the phone in byte order: one shape for both.
template <class J>
J hits_as(const std::vector<SearchHit>& hits) {
  J out = J::array();
  for (const SearchHit& h : hits)
    out.push_back(J{{"kind", h.kind},
                    {"title", h.title},
                    {"subtitle", h.subtitle},
                    {"project", h.project},
                    {"sessionId", h.session_id},
                    {"agentId", h.agent_id},
                    {"source", h.source},
                    {"projectId", h.project_id},
                    {"todoId", h.todo_id},
                    {"entryId", h.entry_id}});
  return out;
}
}  // namespace

OrderedJson search_hits_ordered_json(const std::vector<SearchHit>& hits) {
  return hits_as<OrderedJson>(hits);
}

Json search_hits_json(const std::vector<SearchHit>& hits) { return hits_as<Json>(hits); }

std::vector<SearchTodo> search_todos(const OrderedJson& todos) {
  std::vector<SearchTodo> out;
  if (!todos.is_array()) return out;
  auto text = [](const OrderedJson& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const OrderedJson& t : todos)
    if (t.is_object())
      out.push_back({text(t, "id"), text(t, "project"), text(t, "content"), text(t, "status")});
  return out;
}

}  // namespace palimar::agents

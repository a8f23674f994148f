/*
 * Rebuilds commit proposals from ledger entries on every call and joins them with the decisions
 * kept in a JSON state file. The proposals themselves are not stored there; the proposal id ties a
 * decision to its entry. Decisions are saved as a whole-file read, change and write under one
 * mutex, while load_proposal_states reads without it and relies on the file being replaced
 * atomically. Other functions turn proposals into JSON and partly back.
 */
#include "work/proposals.h"

#include <algorithm>
#include <mutex>

#include "common/file_io.h"
#include "common/text.h"
#include "store/broken_file.h"
#include "store/paths.h"
#include "work/todos.h"

namespace palimar::work {
namespace {

// One per process: it guards proposals/state.json, which every caller shares.
std::mutex& states_mutex() {
  static std::mutex m;
  return m;
}

std::string last_component(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) p = p.parent_path();  // a trailing separator is ignored
  return common::lossy_utf8(p.filename().string());
}

// Name and folder name are tested together for each project, so an earlier project's folder name
// wins over a later project's registered name.
const store::Project* project_for(const std::vector<store::Project>& projects,
                                  const std::string& name) {
  if (common::is_blank(name)) return nullptr;
  for (const auto& p : projects)
    if (p.name == name || last_component(p.path) == name) return &p;
  return nullptr;
}

// A missing key or a value that is not a string gives an empty string instead of an exception.
template <class J>
std::string text_or(const J& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->template get<std::string>() : std::string();
}

}  // namespace

std::filesystem::path proposal_state_path() {
  return store::data_dir() / "proposals" / "state.json";
}

// All or nothing: one record that is not an object, or lacks any of the four strings, makes the
// whole text unreadable. That lets record_proposal_decision move the file aside instead of
// rewriting it with records missing.
std::optional<ProposalStates> parse_proposal_states(std::string_view text) {
  auto root = common::parse_json(text);
  if (!root || !root->is_object()) return std::nullopt;
  ProposalStates out;
  for (auto it = root->begin(); it != root->end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) return std::nullopt;
    ProposalState s;
    // The two arrays are paired by index, so their order and length must change together with the
    // loop bound.
    std::string* fields[] = {&s.status, &s.decided_at, &s.commit_hash, &s.note};
    const char* keys[] = {"status", "decidedAt", "commitHash", "note"};
    for (int i = 0; i < 4; ++i) {
      auto f = v.find(keys[i]);
      if (f == v.end() || !f->is_string()) return std::nullopt;
      *fields[i] = f->get<std::string>();
    }
    out.emplace(it.key(), std::move(s));
  }
  return out;
}

// A file that is missing, unreadable or malformed counts as no decisions here, and all proposals
// then derive as pending.
ProposalStates load_proposal_states() {
  auto text = common::read_file(proposal_state_path());
  if (!text) return {};
  return parse_proposal_states(*text).value_or(ProposalStates{});
}

std::string serialize_proposal_states(const ProposalStates& states) {
  // The members hold pointers to the ids inside `states`, which must outlive them.
  std::vector<std::pair<const std::string*, OrderedJson>> members;
  members.reserve(states.size());
  for (const auto& [id, s] : states) {
    OrderedJson o = OrderedJson::object();
    o["status"] = s.status;
    o["decidedAt"] = s.decided_at;
    o["commitHash"] = s.commit_hash;
    o["note"] = s.note;
    members.emplace_back(&id, std::move(o));
  }
  return indented_object_of(members);
}

Status record_proposal_decision(const std::string& proposal_id, const ProposalState& state) {
  std::lock_guard lock(states_mutex());
  const auto path = proposal_state_path();
  ProposalStates states;
  common::FileRead read = common::read_file_state(path);
  // Going on after a failed read would replace all recorded decisions with just this one.
  if (read.state == common::ReadState::kFailed)
    return make_error("保存审批状态失败：" + read.error);
  if (read.state == common::ReadState::kOk) {
    if (auto parsed = parse_proposal_states(read.data)) {
      // When the malformed file cannot be moved aside, the function returns before writing, so its
      // contents are not overwritten.
      states = std::move(*parsed);
    } else if (Status s = store::move_aside_broken(path, "state"); !s) {
      return make_error("保存审批状态失败：" + s.error());
    }
  }
  // Replaces the proposal's earlier decision whole, including its commit hash and note.
  states[proposal_id] = state;
  if (Status s = common::write_file_atomic(path, serialize_proposal_states(states)); !s)
    return make_error("保存审批状态失败：" + s.error());
  return {};
}

// One measure over its split limit is enough to block, but auto needs both within their limits.
// With split limits 400 and 10 and auto limits 50 and 3, 50 lines in 3 files is auto, 50 in 4 is
// confirm, 400 in 10 is still confirm, and 401 in one file is block. An unknown size is left to
// the user.
std::string classify_proposal(int64_t lines, int64_t files, bool has_scale,
                              const store::Config& c) {
  if (!has_scale) return "confirm";
  if (lines > c.split_above_lines || files > c.split_above_files) return "block";
  if (lines <= c.auto_allow_max_lines && files <= c.auto_allow_max_files) return "auto";
  return "confirm";
}

std::vector<Proposal> derive_proposals(const std::vector<store::Project>& projects,
                                       const std::vector<store::LedgerEntry>& entries,
                                       const store::Config& config) {
  const ProposalStates states = load_proposal_states();
  std::vector<Proposal> out;
  for (const auto& e : entries) {
    if (e.kind != "commit_proposal") continue;
    // Only an explicit boolean false drops the entry; a missing or differently typed value lets it
    // through.
    if (auto t = e.extra.find("trusted");
        t != e.extra.end() && t->second.is_boolean() && !t->second.get<bool>())
      continue;
    Proposal p;
    // Built from the entry's id alone, so each derivation gives the same key for the state file.
    p.id = "prop-" + e.id;
    p.project = e.project;
    // An unknown project leaves the path empty, but the proposal is still listed.
    if (const store::Project* project = project_for(projects, e.project))
      p.project_path = project->path;
    p.message = e.message.empty() ? e.summary : e.message;
    p.summary = e.summary;
    p.source_agent = e.agent;
    p.created_at = e.timestamp;
    const int64_t listed = static_cast<int64_t>(e.files_touched.size());
    if (e.change_scale) {
      p.lines = e.change_scale->lines;
      // A reported count below 1 gives way to the listed files: 0 reported with three files
      // touched gives 3.
      p.files = e.change_scale->files >= 1 ? e.change_scale->files : listed;
    } else {
      // Lines stay 0 here, which means unknown, not small; has_scale keeps such a proposal from
      // being classified as auto.
      p.files = listed;
    }
    p.decision = classify_proposal(p.lines, p.files, e.change_scale.has_value(), config);
    p.file_list = e.files_touched;
    if (auto it = states.find(p.id); it != states.end()) {
      p.status = it->second.status;
      p.commit_hash = it->second.commit_hash;
      p.note = it->second.note;
    } else {
      p.status = "pending";
    }
    out.push_back(std::move(p));
  }
  // Timestamps are compared as text, which follows time as long as they share one format and
  // offset. Equal ones keep their ledger order.
  std::stable_sort(out.begin(), out.end(), [](const Proposal& a, const Proposal& b) {
    return a.created_at > b.created_at;
  });
  return out;
}

// The key names must match those proposal_from_value looks up.
OrderedJson proposal_to_value(const Proposal& p) {
  OrderedJson o = OrderedJson::object();
  o["id"] = p.id;
  o["project"] = p.project;
  o["projectPath"] = p.project_path;
  o["message"] = p.message;
  o["summary"] = p.summary;
  o["sourceAgent"] = p.source_agent;
  o["createdAt"] = p.created_at;
  o["lines"] = p.lines;
  o["files"] = p.files;
  o["decision"] = p.decision;
  o["status"] = p.status;
  o["commitHash"] = p.commit_hash;
  o["fileList"] = p.file_list;
  o["note"] = p.note;
  return o;
}

OrderedJson proposals_to_value(const std::vector<Proposal>& proposals) {
  OrderedJson out = OrderedJson::array();
  for (const auto& p : proposals) out.push_back(proposal_to_value(p));
  return out;
}

// Anything but an object gives an empty proposal, and members of the wrong type keep their
// defaults. Source agent, creation time, commit hash and note are not read back.
Proposal proposal_from_value(const OrderedJson& v) {
  Proposal p;
  if (!v.is_object()) return p;
  p.id = text_or(v, "id");
  p.project = text_or(v, "project");
  p.project_path = text_or(v, "projectPath");
  p.message = text_or(v, "message");
  p.summary = text_or(v, "summary");
  p.decision = text_or(v, "decision");
  p.status = text_or(v, "status");
  if (auto it = v.find("lines"); it != v.end() && it->is_number_integer())
    p.lines = it->get<int64_t>();
  if (auto it = v.find("files"); it != v.end() && it->is_number_integer())
    p.files = it->get<int64_t>();
  if (auto it = v.find("fileList"); it != v.end() && it->is_array())
    for (const auto& f : *it)
      if (f.is_string()) p.file_list.push_back(f.get<std::string>());
  return p;
}

}  // namespace palimar::work

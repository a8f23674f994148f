/*
 * Answers a request that has already been authenticated, decrypted and parsed. The route found for
 * it gives the scope to hold, then come the checks on parameters, file paths, working directory
 * and restored entry, and the first one to fail ends the request with its refusal. Those checks
 * read the body as the phone sent it, while the work after them reads a cleaned copy. That work is
 * done here, by the transfer functions or by the route's own desktop operation. Change feed
 * requests wait on their thread and share one counter of waiters with the server.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "common/path_within.h"
#include "common/text.h"
#include "companion/companion.h"
#include "companion/delegate.h"
#include "companion/device_store.h"
#include "companion/pairing.h"
#include "companion/route_table.h"
#include "companion/server.h"
#include "companion/transfer.h"
#include "inject/skill_library.h"
#include "store/ledger.h"
#include "store/ledger_entry.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;
using routes::param;
using routes::path_list;
using routes::restored_entry;
using routes::text_of;

// What an operation answers while the desktop it needs has not started.

OrderedJson error_json(std::string_view text) { return OrderedJson{{"error", text}}; }

bool required_text(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_string() && !common::trim(v->get_ref<const std::string&>()).empty();
}

// Unlike required_text this does not trim, so an id of one space passes here and fails there.
bool non_empty_string(const Json& body, std::initializer_list<const char*> names) {
  const Json* v = param(body, names);
  return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// The first check a route's parameters fail, in the order the route reads them.
std::optional<std::string> invalid_params(std::string_view route, const Json& body) {
  if (route == "run" || route == "stop" || route == "todo/status") {
    if (!required_text(body, {"todo_id", "todoId"})) return "todo_id is required";
    if (route == "todo/status") {
      static const std::set<std::string, std::less<>> kStatuses = {"open", "doing", "done",
                                                                   "failed"};
      // A missing or non-string status reads as empty text, which is not in the set, so it gets
      // the same refusal.
      if (!kStatuses.contains(text_of(body, {"status"}))) return "invalid status";
    }
  } else if (route == "proposal") {
    if (common::trim(text_of(body, {"proposal_id", "proposalId"})).empty())
      return "proposal_id is required";
    const Json* action = param(body, {"action"});
    // For this check an absent action, or one that is not a string, counts as "approve".
    const std::string a = action && action->is_string() ? action->get<std::string>() : "approve";
    if (a != "approve" && a != "reject" && a != "split") return "invalid action";
  } else if (route == "capture") {
    if (!required_text(body, {"content"})) return "content is required";
  } else if (route == "todo/edit") {
    if (!required_text(body, {"todo_id", "todoId"}) || !required_text(body, {"content"}))
      return "todo_id and content are required";
  } else if (route == "note/edit") {
    if (!required_text(body, {"note_id", "noteId"}) || !required_text(body, {"content"}))
      return "note_id and content are required";
  } else if (route == "note/status") {
    if (!required_text(body, {"note_id", "noteId"})) return "note_id is required";
  } else if (route == "entry/delete") {
    if (!required_text(body, {"entry_id", "entryId"})) return "entry_id is required";
  } else if (route == "attachment/add") {
    if (!required_text(body, {"entryId", "entry_id"})) return "entryId is required";
    // An array with neither strings nor objects carrying a "path" gives no paths, so [1, 2] is
    // refused just like a missing list.
    if (path_list(param(body, {"attachments"})).empty()) return "attachments are required";
  } else if (route == "attachment/update") {
    if (!required_text(body, {"entryId", "entry_id"})) return "entryId is required";
  } else if (route == "session/messages") {
    if (!non_empty_string(body, {"sessionId", "session_id"})) return "sessionId is required";
  } else if (route == "chat/poll" || route == "chat/stop") {
    if (!non_empty_string(body, {"runId", "run_id"})) return "runId is required";
  } else if (route == "persona/assign") {
    if (!required_text(body, {"agent_id", "agentId"})) return "agent_id is required";
  } else if (route == "entry/restore") {
    // The conversion is run for its error alone; the entry it yields is dropped here.
    if (auto parsed = store::ledger_entry_from_json(restored_entry(body)); !parsed)
      return parsed.error();
  } else if (route == "skill/save") {
    if (auto parsed = inject::parse_skill_view(body); !parsed) return parsed.error();
  }
  // A route without a branch above passes unchecked, so a new route that needs a parameter needs
  // its own branch, spelled exactly as in the route table.
  return std::nullopt;
}

// Paths a phone names for the desktop to import: each must be a file the phone may read.
// A capture only needs the path to lie in an allowed folder: one that cannot be read is
// left out of the entry rather than costing the user the entry itself.
std::optional<std::string> outside_path(std::string_view route, const Json& body) {
  std::vector<std::string> paths;
  if (route == "capture") {
    for (const auto& p : path_list(param(body, {"attachments"})))
      if (!in_allowed_folder(p)) return p;
    return std::nullopt;
  }
  if (route == "attachment/add") {
    paths = path_list(param(body, {"attachments"}));
  } else if (route == "entry/restore") {
    const Json& entry = restored_entry(body);
    if (entry.is_object()) paths = path_list(param(entry, {"attachments"}));
  } else if (route == "attachment/update") {
    paths = path_list(param(body, {"add"}));
  } else if (route == "chat/send") {
    const Json* v = param(body, {"attachments"});
    if (v && v->is_array())
      for (const auto& item : *v)
        if (item.is_string()) paths.push_back(item.get<std::string>());
  }
  // The first path that fails is returned, as the caller names it in the refusal. A missing file
  // or a folder fails here too, which is stricter than the capture rule.
  for (const auto& p : paths)
    if (!is_allowed_file(p)) return p;
  // What a phone asks to keep must already be one of the entry's attachments: "keep"
  // is no way to attach a file the checks above never saw.
  if (route == "attachment/update") {
    // An id the ledger does not hold leaves the list of own paths empty, so whatever path "keep"
    // names is then refused.
    const std::string id = text_of(body, {"entryId", "entry_id"});
    std::vector<std::string> own;
    const store::LedgerList ledger = store::read_ledger();
    for (const auto& e : *ledger)
      if (e.id == id)
        for (const auto& a : e.attachments) own.push_back(a.path);
    // Compared as plain text, without resolving: "/a/./b.png" does not match a stored "/a/b.png",
    // though both name one file.
    for (const auto& p : path_list(param(body, {"keep"})))
      if (std::find(own.begin(), own.end(), p) == own.end()) return p;
  }
  return std::nullopt;
}

// A phone may put back only the kinds of entry it can make itself, under an id the
// ledger does not hold; anything else would let it forge or overwrite desktop records
// (an agent's record among them).
bool restorable_entry(const Json& body) {
  const Json& entry = restored_entry(body);
  if (!entry.is_object()) return true;  // the conversion refuses it with its own message
  auto kind = entry.find("kind");
  if (kind == entry.end() || !kind->is_string()) return true;
  const std::string k = kind->get<std::string>();
  // The kind is tested before the ledger is read, so an entry of another kind is refused whatever
  // its id.
  if (k != "todo" && k != "quick_note") return false;
  auto id = entry.find("id");
  // Without a string id there is nothing that could equal an id in the ledger.
  if (id == entry.end() || !id->is_string()) return true;
  const std::string wanted = id->get<std::string>();
  const store::LedgerList ledger = store::read_ledger();
  for (const auto& e : *ledger)
    if (e.id == wanted) return false;
  return true;
}

// The folder an agent started from the phone works in: the phone may only name one of
// the registered projects (or a folder inside one), never an arbitrary directory.
std::optional<std::string> cwd_outside_projects(std::string_view route, const Json& body) {
  if (route != "chat/send" && route != "chat/models" && route != "chat/model") return std::nullopt;
  const std::string cwd = text_of(body, {"cwd"});
  // The system calls below would stop at the NUL and judge a shorter path than the one sent.
  if (cwd.find('\0') != std::string::npos) return cwd;
  std::error_code ec;
  // Resolves links and ".." and fails for a folder that does not exist, so the comparison below is
  // about where the path really ends.
  const fs::path canonical = fs::canonical(std::string(common::trim(cwd)), ec);
  // An absent cwd returns an optional that holds empty text. That still refuses the request,
  // because the caller tests the optional and not the text.
  if (common::trim(cwd).empty() || ec || !fs::is_directory(canonical, ec)) return cwd;
  for (const auto& project : store::load_projects()) {
    // Each project has its own error code: one whose folder has gone is passed over and the others
    // are still tried.
    std::error_code e;
    const fs::path dir = fs::canonical(project.path, e);
    if (!e && common::path_is_within(canonical, dir)) return std::nullopt;
  }
  return cwd;
}

// With keep_breaks false, tab, line feed and carriage return are dropped like the other hidden
// controls.
bool unwanted_char(char32_t cp, bool keep_breaks) {
  const bool line_break = cp == '\t' || cp == '\n' || cp == '\r';
  return is_hidden_control(cp) && !(keep_breaks && line_break);
}

// Paths are left as sent: one holding such a character is refused by the path checks.
void clean_texts(Json& value, std::string_view key = {}) {
  // Tested before descending, so the whole value under such a key stays as sent, including the
  // other fields of objects in an "attachments" list.
  if (key == "path" || key == "cwd" || key == "attachments" || key == "keep" || key == "add" ||
      key == "data")
    return;
  if (value.is_object()) {
    // Values are cleaned but object keys are not.
    for (auto it = value.begin(); it != value.end(); ++it) clean_texts(it.value(), it.key());
  } else if (value.is_array()) {
    for (auto& item : value) clean_texts(item, key);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // The cleaned text is a new string, finished before the assignment replaces the one that the
    // reference points into.
    value = clean_phone_text(text);
  }
}

// Reads a revision: " +42 " gives 42, while "-1", "4x" and a lone "+" give none.
std::optional<uint64_t> parse_since(std::string_view text) {
  text = common::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so longer text is refused at once, even when padded
  // with zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Catches 20-digit values that are too large: for 18446744073709551616 the multiplication
    // still fits and adding the final 6 overflows.
    if (__builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Plain json keeps object keys in byte order at every depth. Written with the replacing
// writer: a text that is not valid UTF-8 must not cost the phone its answer.
OrderedJson sorted(const OrderedJson& value) {
  // The value passes through Json as text to get its order, then back: {"b":1,"a":2} comes out as
  // {"a":2,"b":1}. If the second parse fails, the phone gets an empty object.
  auto parsed =
      common::parse_ordered_json(common::dump_json(Json::parse(common::dump_json(value))));
  return parsed ? std::move(*parsed) : OrderedJson::object();
}

}  // namespace

// Invalid bytes are replaced first, so the loop decodes valid UTF-8. Characters are only dropped
// or copied, so the output never outgrows the space reserved.
std::string clean_phone_text(std::string_view text, bool keep_breaks) {
  const std::string valid = common::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t cp = common::decode_utf8(valid, pos);
    if (!unwanted_char(cp, keep_breaks)) common::append_utf8(out, cp);
  }
  return out;
}

OrderedJson CompanionServer::serve_change_feed(std::optional<std::string_view> since_header) {
  // No revision given reads as one that never matches.
  bool given = false;
  // Zero may be a revision the phone really sent, so "given" records separately whether one was
  // read. A header that cannot be parsed leaves it false and is answered at once.
  uint64_t since = 0;
  if (since_header) {
    if (auto parsed = parse_since(*since_header)) {
      given = true;
      since = *parsed;
    }
  }
  // fetch_add returns the count before this request: the eighth waiter sees 7 and stays, the ninth
  // sees 8 and is told busy. This keeps waiting phones from taking all 48 request threads. The
  // place is given back by hand, so a new return further down must give it back too.
  if (feed_waiters_.fetch_add(1) >= 8) {
    --feed_waiters_;
    OrderedJson busy;
    busy["busy"] = true;
    busy["changed"] = false;
    busy["revision"] = store::change_counter();
    return busy;
  }
  OrderedJson reply;
  const uint64_t now = store::change_counter();
  // Any difference counts, not just a higher counter: since 50 against a counter of 3 answers at
  // once.
  if (!given || since != now) {
    reply["changed"] = true;
    reply["revision"] = now;
  } else {
    // In slices, so that a stopping server is not held up by the phones that wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t seen = since;
    // When the server is already stopping the loop is skipped, and the reply says unchanged with
    // the revision the phone sent.
    while (seen == since && !stopping_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      // The last slice is cut to the time left: after 9.9 seconds it waits 100 ms, not 200.
      seen = store::wait_for_change(since, std::min(left, std::chrono::milliseconds(200)));
    }
    reply["changed"] = seen != since;
    reply["revision"] = seen;
  }
  --feed_waiters_;
  return reply;
}

// A failure to create the folder is not reported; the path is returned regardless and the caller
// meets the error on use.
fs::path ensure_inbox_dir() {
  const fs::path dir = store::inbox_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

namespace {

// Roots are resolved like the paths held against them; a data directory reached through a link
// would otherwise match none of its own files. One that cannot be resolved is used as written.
fs::path canon_or_plain(const fs::path& p) {
  std::error_code e;
  fs::path c = fs::canonical(p, e);
  return e ? p : c;
}

// Expects a path already resolved, since links and ".." are not followed here. The inbox comes
// first, so one lying under the data directory is not held to the name list. For other paths in
// the data directory that list is final: a project registered around it does not open the rest.
bool within_allowed_roots(const fs::path& canonical) {
  if (common::path_is_within(canonical, canon_or_plain(ensure_inbox_dir()))) return true;
  const fs::path data = canon_or_plain(store::data_dir());
  if (common::path_is_within(canonical, data)) {
    const fs::path rel = canonical.lexically_relative(data);
    if (rel.empty()) return false;
    // The first component decides: "attachments/x/y.png" is judged as "attachments". The data
    // directory itself gives ".", which is not listed and so is refused.
    const std::string first = rel.begin()->string();
    static const std::set<std::string, std::less<>> kAllowed = {
        "agents", "personas", "proposals", "attachments", "ledger.jsonl", "llm-calls.jsonl"};
    return kAllowed.contains(first) || first.starts_with("ledger.jsonl.");
  }
  for (const auto& project : store::load_projects()) {
    std::error_code e;
    const fs::path dir = fs::canonical(project.path, e);
    if (!e && common::path_is_within(canonical, dir)) return true;
  }
  return false;
}

// A path the system would cut at its first NUL names another file than the one sent.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

bool is_allowed_file(const fs::path& path) {
  if (holds_nul(path)) return false;
  std::error_code ec;
  // A link inside a project that points elsewhere is judged by its target. A path that does not
  // exist fails here.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  // symlink_status does not follow links, so a file swapped for a link after the line above is
  // refused, as are folders, pipes and devices.
  if (!fs::is_regular_file(fs::symlink_status(canonical, ec)) || ec) return false;
  return within_allowed_roots(canonical);
}

bool in_allowed_folder(const fs::path& path) {
  if (holds_nul(path) || path.empty()) return false;
  std::error_code ec;
  // Resolves the part that exists and normalizes the rest, so a file not there yet can still be
  // placed. A relative path starts from the process's current directory.
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  return within_allowed_roots(canonical);
}

// Refusals sent here carry auth as well, so they are encrypted for the device like any other
// reply. A 200 to a POST also bumps the change counter, which ends the wait of the change feeds.
void route_companion_api(Companion& companion, CompanionDelegate& desktop,
                         net::HttpResponseWriter& writer, const net::IncomingRequest& request,
                         std::string_view path, const DeviceAuth& auth, const Json& body) {
  const std::string_view method = request.method;
  const routes::Route* route =
      path.starts_with("/companion/v1/") ? routes::find_route(method, path.substr(14)) : nullptr;
  if (!route) {
    return send_companion_json(writer, method, 404, &auth,
                               OrderedJson{{"error", "not found"}, {"path", path}});
  }
  if (!device_has_scope(auth.scopes, route->scope))
    return send_companion_json(writer, method, 403, &auth, error_json(route->refusal));
  const std::string_view name = route->path;
  // Has to run before restorable_entry, which lets a malformed entry through because the
  // conversion tried here refuses it.
  if (auto invalid = invalid_params(name, body))
    return send_companion_json(writer, method, 400, &auth, error_json(*invalid));
  if (auto outside = outside_path(name, body))
    return send_companion_json(writer, method, 403, &auth,
                               error_json("附件不在允许的目录里：" + *outside));
  if (auto cwd = cwd_outside_projects(name, body))
    return send_companion_json(writer, method, 403, &auth,
                               error_json("工作目录不是已登记的项目：" + clean_phone_text(*cwd)));
  if (name == "entry/restore" && !restorable_entry(body))
    return send_companion_json(writer, method, 403, &auth, error_json(route->refusal));
  // Copied after the checks, so they judged the characters the phone really sent. Code below
  // should read params and not body.
  Json cleaned = body;
  clean_texts(cleaned);
  const Json& params = cleaned;

  if (name == "snapshot") {
    auto snapshot = desktop.snapshot();
    if (!snapshot)
      return send_companion_json(writer, method, 500, &auth, error_json(snapshot.error()));
    return send_companion_json(writer, method, 200, &auth, sorted(*snapshot));
  }
  if (name == "personas")
    return send_companion_json(writer, method, 200, &auth, sorted(desktop.personas()));
  if (name == "skills") {
    OrderedJson reply;
    reply["skills"] = desktop.skills();
    return send_companion_json(writer, method, 200, &auth, sorted(reply));
  }
  if (name == "events") {
    // Sent without sorting, as the feed already writes its keys in byte order. The call may hold
    // this request's thread for about ten seconds.
    return send_companion_json(
        writer, method, 200, &auth,
        companion.server().serve_change_feed(net::find_http_header(request.headers, "x-pm-since")));
  }
  if (name == "file/get") return serve_file_get(companion, writer, auth, params);
  if (name == "file/prepare") return serve_file_prepare(companion, writer, auth, params);
  if (name == "upload") return serve_upload(companion, writer, auth, params);
  if (name == "upload/prepare") return serve_upload_prepare(companion, writer, auth, params);
  if (name == "file/open") {
    const Json* p = param(params, {"path"});
    // A missing or non-string path goes on as empty text and is left to may_open_file. Within this
    // block the name hides the request's own path.
    const std::string path = p && p->is_string() ? p->get<std::string>() : std::string();
    if (!may_open_file(path))
      return send_companion_json(writer, method, 403, &auth,
                                 error_json("文件不存在或不在允许目录"));
    if (Status opened = desktop.open_file(path); !opened)
      return send_companion_json(writer, method, 500, &auth, error_json(opened.error()));
    return send_companion_json(writer, method, 200, &auth, OrderedJson{{"ok", true}});
  }
  if (name == "device/revoke") {
    // The id comes from the authenticated device and not from the body, so a phone can revoke no
    // device but itself.
    if (Status revoked = revoke_device(companion, auth.device_id); !revoked)
      return send_companion_json(writer, method, 400, &auth, error_json(revoked.error()));
    return send_companion_json(writer, method, 200, &auth, OrderedJson{{"ok", true}});
  }
  // Routes the router serves itself have no operation, so each must have returned above; one that
  // got this far would call a null pointer.
  auto result = route->operation(desktop, params);
  if (!result) {
    uint16_t status = route->error_status;
    // Not being ready overrides the route's own error status, so the phone can tell a desktop
    // still starting from a request that failed.
    if (result.code() == ErrorCode::kNotReady) status = 503;
    if (name == "capture" && result.code() == ErrorCode::kNotFound) status = 404;
    return send_companion_json(writer, method, status, &auth, error_json(result.error()));
  }
  return send_companion_json(writer, method, 200, &auth, sorted(*result));
}

}  // namespace palimar::companion

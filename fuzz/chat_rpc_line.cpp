// Lines of a resident agent process: every line of the input is read the way the
// process's reader reads it and dispatched on a Codex, an ACP and a Claude session that
// each run a turn. Nothing may throw or crash, what a line parses to must be well-formed
// UTF-8, and a line the strict reader accepts must read the same here.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chat/chat_state.h"
#include "chat/resident_dispatch.h"
#include "chat/resident_session.h"
#include "common/json.h"
#include "common/text.h"

using namespace palimar;

namespace {

chat::ResidentPtr make_session(chat::ChatState& state, const char* agent) {
  auto s = std::make_shared<chat::ResidentSession>();
  s->state = &state;
  s->agent_id = agent;
  s->stdin_fd = common::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  s->self = s;
  auto t = std::make_unique<chat::ResidentTurn>();
  t->waiter = std::make_shared<chat::TextMailbox>();
  t->run_id = std::string("fuzz-") + agent;
  t->start_session_id = "S";
  t->reply.session_id = "S";
  t->prompt_request_id = 1;
  s->turn = std::move(t);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each input on tables of its own, so no input leaves anything for the next.
  chat::ChatState state;
  chat::ResidentPtr sessions[] = {make_session(state, "codex"), make_session(state, "opencode"),
                                  make_session(state, "claude-code")};
  for (auto& s : sessions)
    chat::put_resident_session(state, chat::resident_key(s->agent_id, "S"), s);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    auto value = chat::parse_rpc_line(raw);
    if (auto strict = common::parse_json(common::trim(raw)); strict && common::is_valid_utf8(raw)) {
      if (!value || *value != *strict) std::abort();
    }
    if (!value) continue;
    if (!common::is_valid_utf8(common::dump_json(*value))) std::abort();
    for (auto& s : sessions) chat::dispatch_resident_message(*s, *value);
  }
  for (auto& s : sessions) {
    (void)chat::finish_chat_run(*s, std::nullopt, false);
    chat::remove_resident_everywhere(state, s.get());
  }
  return 0;
}

#include "agents/hidden_capture.h"

#include "common/text.h"
#include "platform/process.h"

namespace palimar::agents {

std::string run_hidden_capture(std::string_view program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) {
  platform::ProcessOptions o;
  o.argv.emplace_back(program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = timeout;
  o.kill_grace = std::chrono::milliseconds(1000);
  auto r = platform::run_process(o);
  if (!r.ok()) return {};
  return common::lossy_utf8(r->out);
}

}  // namespace palimar::agents

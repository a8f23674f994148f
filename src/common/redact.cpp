#include "common/redact.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

namespace palimar::common {
namespace {

// Each shape is its published prefix and the shortest body that still reads as a key;
// the bodies are the loosest any consumer needs, so a shape masked in one place is
// masked everywhere. Order matters where prefixes overlap: the "sk-" kinds with a dash
// or underscore in their body come before the plain secret key.
constexpr const char* kShapes[] = {
    "github_pat_[A-Za-z0-9_]{20,}",
    "gh[pousr]_[A-Za-z0-9]{20,}",
    "sk-ant-[A-Za-z0-9_-]{16,}",
    "sk-(?:proj|svcacct|admin)-[A-Za-z0-9_-]{20,}",
    "sk-[A-Za-z0-9]{20,}",
    "sk_live_[A-Za-z0-9]{10,}",
    "AKIA[A-Z0-9]{16}",
    "xox[baprs]-[A-Za-z0-9-]{10,}",
    // A phone's pairing secret as the pairing payload and its answer carry it.
    "\"secret\"\\s*:\\s*\"[A-Za-z0-9_-]{43}\"",
};

const RE2& secret_pattern() {
  static const RE2* re = [] {
    std::string alternation;
    for (const char* shape : kShapes) {
      if (!alternation.empty()) alternation += '|';
      alternation += shape;
    }
    RE2::Options opts;
    opts.set_case_sensitive(false);
    auto* r = new RE2("(?:" + alternation + ")", opts);
    if (!r->ok()) {
      // A fixed pattern that does not build is a programming error.
      std::fprintf(stderr, "secret regex\n");
      std::abort();
    }
    return r;
  }();
  return *re;
}

}  // namespace

std::string redact_secrets(std::string_view text, std::string_view marker) {
  std::string out(text);
  RE2::GlobalReplace(&out, secret_pattern(), re2::StringPiece(marker.data(), marker.size()));
  return out;
}

}  // namespace palimar::common

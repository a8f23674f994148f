#include "common/redact.h"

#include <gtest/gtest.h>

#include "support/secret_shapes.h"

namespace palimar::common {
namespace {

TEST(Redaction, EveryShapeIsMaskedWholeWithTheCallersMarker) {
  for (const auto& s : testing::secret_shapes()) {
    EXPECT_EQ(redact_secrets("key=" + s.text + "\n", "[M]"), "key=[M]\n") << s.kind;
    EXPECT_EQ(redact_secrets("\"" + s.text + "\"", "[已脱敏]"), "\"[已脱敏]\"") << s.kind;
  }
}

TEST(Redaction, BoundariesOfTheShapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Shortest bodies: one character less stays.
      {"ghp_" + std::string(20, 'a'), "[M]"},
      {"ghp_" + std::string(19, 'a'), "ghp_" + std::string(19, 'a')},
      {"github_pat_" + std::string(20, '_'), "[M]"},
      {"github_pat_" + std::string(19, '_'), "github_pat_" + std::string(19, '_')},
      {"sk-ant-" + std::string(16, 'k'), "[M]"},
      {"sk-ant-" + std::string(15, 'k'), "sk-ant-" + std::string(15, 'k')},
      {"sk-proj-" + std::string(20, '-'), "[M]"},
      {"sk-proj-" + std::string(19, '_'), "sk-proj-" + std::string(19, '_')},
      {"sk-" + std::string(20, '9'), "[M]"},
      {"sk-" + std::string(19, '9'), "sk-" + std::string(19, '9')},
      {"sk_live_" + std::string(10, '0'), "[M]"},
      {"sk_live_" + std::string(9, '0'), "sk_live_" + std::string(9, '0')},
      {"xoxp-" + std::string(10, '-'), "[M]"},
      {"xoxp-" + std::string(9, '1'), "xoxp-" + std::string(9, '1')},
      // An AWS key id is exactly 16 after its prefix; what follows stays.
      {"AKIA" + std::string(16, 'B') + "C", "[M]C"},
      {"AKIA" + std::string(15, 'B'), "AKIA" + std::string(15, 'B')},
      // Case-insensitive, no word boundaries, every match in turn.
      {"GHP_" + std::string(20, 'Q'), "[M]"},
      {"xSK-PROJ-" + std::string(24, 'p') + " and sk-" + std::string(22, 'z') + "!",
       "x[M] and [M]!"},
      // The project key's dashes and underscores are part of the key, not its end.
      {"sk-proj-abc_DEF-ghi_JKL-mno_PQR-stu", "[M]"},
      {"no secret here: sk- ghp_ AKIA", "no secret here: sk- ghp_ AKIA"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, "[M]"), c.out) << c.in;
}

}  // namespace
}  // namespace palimar::common

// Every text that leaves the program through a log, the diagnostics bundle or an agent's
// injected file masks every secret shape.

#include <gtest/gtest.h>

#include "app/logs.h"
#include "common/redact.h"
#include "inject/text_builders.h"
#include "support/secret_shapes.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {
using palimar::testing::read_text;
using palimar::testing::secret_shapes;
using palimar::testing::TempHome;
using palimar::testing::write_text;

TEST(SecretRedaction, EveryShapeThroughEveryConsumer) {
  TempHome home;
  const auto logs = home.data_dir() / "logs";
  for (const auto& s : secret_shapes()) {
    const std::string quoted = "upstream said: Bearer " + s.text + " was refused";
    std::remove((logs / "crash.log").c_str());
    std::remove((logs / "frontend-errors.log").c_str());

    report_internal_failure(quoted);
    const std::string crash = read_text(logs / "crash.log");
    EXPECT_EQ(crash.find(s.text), std::string::npos) << s.kind << "\n" << crash;
    EXPECT_NE(crash.find("Bearer [已脱敏] was refused"), std::string::npos) << s.kind;

    log_frontend_error(quoted, "at fetch (" + s.text + ")");
    const std::string page = read_text(logs / "frontend-errors.log");
    EXPECT_EQ(page.find(s.text), std::string::npos) << s.kind << "\n" << page;
    EXPECT_NE(page.find("at fetch ([已脱敏])"), std::string::npos) << s.kind;

    // A log written before masking existed still reaches the bundle masked.
    write_text(logs / "crash.log", quoted + "\n");
    write_text(logs / "frontend-errors.log", quoted + "\n");
    auto bundle = export_diagnostics({});
    ASSERT_TRUE(bundle) << bundle.error();
    const std::string text = read_text(*bundle);
    EXPECT_EQ(text.find(s.text), std::string::npos) << s.kind;
    EXPECT_NE(text.find("Bearer [已脱敏] was refused"), std::string::npos) << s.kind;

    EXPECT_EQ(redact_diagnostics(quoted), "upstream said: Bearer [已脱敏] was refused") << s.kind;
    EXPECT_EQ(inject::redact_secrets(quoted), "upstream said: Bearer [REDACTED] was refused")
        << s.kind;
  }
}

}  // namespace
}  // namespace palimar::app

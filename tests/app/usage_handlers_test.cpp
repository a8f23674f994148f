// The list commands of usage and search answer a list even when their work fails, and
// the failure is kept in the crash log.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/builtin_handlers.h"
#include "common/json.h"
#include "dispatch_harness.h"
#include "store/paths.h"
#include "support/temp_home.h"

namespace palimar::app {
namespace {

TEST(UsageHandlers, AFailedSearchAnswersAnEmptyListAndIsLogged) {
  palimar::testing::TempHome home;
  palimar::testing::write_text(
      home.data_dir() / "ledger.jsonl",
      R"({"id":"e1","kind":"agent_record","timestamp":"2025-01-01T00:00:00Z","summary":"x"})"
      "\n");
  struct Unreadable : Subsystems {
    using Subsystems::Subsystems;
    std::vector<work::Todo> derive_todos(const store::LedgerList&) const override {
      throw std::runtime_error("todo state unreadable");
    }
  };
  inject::ContractWriter writer;
  auto services = std::make_shared<Unreadable>(writer);
  palimar::testing::DispatchHarness h;
  register_usage_handlers(h.registry, services);
  const auto out = h.call("global_search", *common::parse_json(R"({"query":"anything"})"));
  ASSERT_TRUE(out.answer.has_value());
  EXPECT_TRUE(out.answer->ok);
  EXPECT_EQ(out.answer->text, "[]");
  const std::string log = palimar::testing::read_text(store::logs_dir_path() / "crash.log");
  EXPECT_NE(log.find("global_search: todo state unreadable"), std::string::npos) << log;
}

}  // namespace
}  // namespace palimar::app

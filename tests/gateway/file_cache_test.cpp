// The parsed-settings cache against real files: a file is looked at, not read, while it
// stays as it was, so the risk is a change that goes unseen. Rewrites in place with the
// same size (same inode, times that may not move within one clock tick) are the hard case.

#include "gateway/file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace palimar::gateway {
namespace {

namespace fs = std::filesystem;

void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ParsedFileTest : public ::testing::Test {
 protected:
  std::string look(const fs::path& path) { return *cache_.get(path, parse_, fallback_); }

  palimar::testing::TempDir dir_;
  int parses_ = 0;
  ParsedFile<std::string>::Parse parse_ =
      [this](std::string_view text) -> std::optional<std::string> {
    ++parses_;
    if (text.starts_with("bad")) return std::nullopt;
    return std::string(text);
  };
  ParsedFile<std::string>::Fallback fallback_ = [] { return std::string("fallback"); };
  ParsedFile<std::string> cache_;
};

TEST_F(ParsedFileTest, EveryChangeIsSeenByTheNextLook) {
  const fs::path file = dir_.path() / "config.json";
  const fs::path other = dir_.path() / "other.json";
  EXPECT_EQ(look(file), "fallback") << "missing";

  write_in_place(file, "aaaa");
  EXPECT_EQ(look(file), "aaaa");
  write_in_place(file, "bbbb");  // most likely within the same tick as the last change
  EXPECT_EQ(look(file), "bbbb");

  // Settled: the file's times are older than the look that read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(look(file), "bbbb");
  EXPECT_EQ(look(file), "bbbb");
  write_in_place(file, "cccc");
  EXPECT_EQ(look(file), "cccc");

  // Rewrites and looks close together, some across tick boundaries.
  for (int i = 0; i < 60; ++i) {
    const std::string text = std::to_string(1000 + i);
    write_in_place(file, text);
    EXPECT_EQ(look(file), text) << i;
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    EXPECT_EQ(look(file), text) << i;
  }

  write_in_place(file, "bad!");
  EXPECT_EQ(look(file), "fallback") << "bytes that do not parse";
  write_in_place(file, "dddd");
  EXPECT_EQ(look(file), "dddd");

  write_in_place(other, "eeee");
  EXPECT_EQ(look(other), "eeee") << "another path is another file";
  EXPECT_EQ(look(file), "dddd");

  fs::remove(file);
  EXPECT_EQ(look(file), "fallback") << "removed";
}

TEST_F(ParsedFileTest, UnchangedBytesAreNotParsedAgain) {
  const fs::path file = dir_.path() / "config.json";
  write_in_place(file, "aaaa");
  EXPECT_EQ(look(file), "aaaa");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(look(file), "aaaa");
  // The same bytes written again: the file is read again, not parsed again.
  write_in_place(file, "aaaa");
  EXPECT_EQ(look(file), "aaaa");
  EXPECT_EQ(parses_, 1);
  // Replaced by a new file of other bytes, as an atomic save does.
  const fs::path temp = dir_.path() / "config.json.tmp";
  write_in_place(temp, "zzzz");
  fs::rename(temp, file);
  EXPECT_EQ(look(file), "zzzz");
  EXPECT_EQ(parses_, 2);
}

}  // namespace
}  // namespace palimar::gateway

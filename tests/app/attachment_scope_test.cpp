#include "app/attachment_scope.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_io.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using palimar::app::resolve_attachment_file;

TEST(AttachmentScope, AcceptsOnlyRegularFilesBelowTheCanonicalStore) {
  palimar::testing::TempDir dir;
  const fs::path root = dir.path() / "attachments";
  fs::create_directories(root / "2026" / "sub");
  fs::create_directories(dir.path() / "attachments-other");
  ASSERT_TRUE(palimar::common::write_file_atomic(root / "2026" / "a b.png", "png"));
  ASSERT_TRUE(palimar::common::write_file_atomic(dir.path() / "secret.txt", "secret"));
  ASSERT_TRUE(palimar::common::write_file_atomic(dir.path() / "attachments-other" / "x.png", "x"));
  fs::create_symlink(dir.path() / "secret.txt", root / "2026" / "link.png");
  fs::create_directory_symlink(dir.path(), root / "up");
  // The store itself reached through a link still counts as the store.
  fs::create_directory_symlink(root, dir.path() / "store-link");
  ASSERT_TRUE(palimar::common::write_file_atomic(root / "inner.png", "inner"));
  fs::create_symlink(root / "inner.png", root / "2026" / "inner-link.png");

  const std::string r = root.string();
  const std::string d = dir.path().string();
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {r + "/2026/a b.png", true},
      {r + "/2026/sub/../a b.png", true},
      {r + "/2026/inner-link.png", true},
      {d + "/store-link/inner.png", true},
      {r + "/2026/../../secret.txt", false},
      {r + "/2026/link.png", false},
      {r + "/up/secret.txt", false},
      {d + "/attachments-other/x.png", false},
      {d + "/secret.txt", false},
      {r, false},
      {r + "/2026", false},
      {r + "/missing.png", false},
      {"2026/a b.png", false},
      {"", false},
      {r + "/2026/a%20b.png", false},  // decoded once already: no second decoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = resolve_attachment_file(root, c.path);
    EXPECT_EQ(file.ok(), c.allowed) << (file ? file->string() : file.error());
  }
  EXPECT_FALSE(resolve_attachment_file(dir.path() / "no-store", r + "/2026/a b.png").ok());
}

TEST(AttachmentScope, NamesTheContentTypeByExtension) {
  EXPECT_EQ(palimar::app::attachment_content_type("/a/b.JPG"), "image/jpeg");
  EXPECT_EQ(palimar::app::attachment_content_type("/a/b.png"), "image/png");
  EXPECT_EQ(palimar::app::attachment_content_type("/a/b.pdf"), "application/pdf");
  EXPECT_EQ(palimar::app::attachment_content_type("/a/b"), "application/octet-stream");
}

}  // namespace

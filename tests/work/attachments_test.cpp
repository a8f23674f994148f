#include "work/attachments.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/base64.h"
#include "work_fixture.h"

namespace palimar::work {
namespace {

using testing::WorkTest;
namespace fs = std::filesystem;
using palimar::testing::read_text;
using palimar::testing::write_text;

TEST_F(WorkTest, TypesComeFromTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* ext;
    const char* mime;
    const char* kind;
  } cases[] = {{"Photo 1.PNG", "png", "image/png", "image"},
               {".env", "", "application/octet-stream", "file"},
               {"a.tar.gz", "gz", "application/octet-stream", "file"},
               {"clip.MOV", "mov", "video/quicktime", "video"},
               {"end.", "", "application/octet-stream", "file"},
               {"..", "", "application/octet-stream", "file"}};
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(mime_for_extension(lowercase_extension(c.name)), c.mime) << c.name;
    EXPECT_EQ(attachment_kind(lowercase_extension(c.name)), c.kind) << c.name;
  }
  EXPECT_EQ(extension_for_mime(" image/png ; charset=x"), "png");
  EXPECT_EQ(extension_for_mime("IMAGE/PNG"), "bin");
}

TEST_F(WorkTest, FilesAreCopiedIntoOneFolderEachAndAFailureStopsTheImport) {
  const fs::path src = home_.path() / "src";
  write_text(src / "Photo 1.PNG", "png bytes");
  write_text(src / "b.txt", "b");
  fs::create_directories(src / "dir");
  auto list = import_attachment_files({(src / "Photo 1.PNG").string(), (src / "b.txt").string()});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  const auto& a = (*list)[0];
  EXPECT_EQ(a.name, "Photo 1.PNG");
  EXPECT_EQ(fs::path(a.path).filename(), "Photo_1.PNG");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.kind, "image");
  EXPECT_EQ(a.size, 9u);
  EXPECT_EQ(read_text(a.path), "png bytes");
  const std::string folder0 = fs::path(a.path).parent_path().filename().string();
  const std::string folder1 = fs::path((*list)[1].path).parent_path().filename().string();
  EXPECT_EQ(folder0.substr(folder0.size() - 2), "-0");
  EXPECT_EQ(folder0.substr(0, folder0.size() - 2), folder1.substr(0, folder1.size() - 2));

  const size_t before = std::distance(fs::directory_iterator(attachments_dir()), {});
  auto bad = import_attachment_files({(src / "b.txt").string(), (src / "dir").string()});
  EXPECT_EQ(bad.error(), "附件不存在或不是文件：" + (src / "dir").string());
  EXPECT_EQ(size_t(std::distance(fs::directory_iterator(attachments_dir()), {})), before + 1);
}

TEST_F(WorkTest, ImportsInTheSameMillisecondNeverShareAFolder) {
  const fs::path src = home_.path() / "same.txt";
  std::vector<std::string> paths;
  std::vector<std::thread> threads;
  std::mutex m;
  for (int t = 0; t < 8; ++t) {
    write_text(home_.path() / ("f" + std::to_string(t)) / "same.txt", std::to_string(t));
    threads.emplace_back([&, t] {
      auto r = import_attachment_files(
          {(home_.path() / ("f" + std::to_string(t)) / "same.txt").string()});
      std::lock_guard lock(m);
      if (r) paths.push_back((*r)[0].path);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(paths.size(), 8u);
  std::set<std::string> contents;
  for (const auto& p : paths) contents.insert(read_text(p));
  EXPECT_EQ(contents.size(), 8u);  // no copy replaced another
}

TEST_F(WorkTest, PastedContentIsDecodedStrictly) {
  const std::string png = common::base64_encode("\x89PNG data");
  auto a = import_attachment_data("", std::string("image/png"), "data:image/png;base64," + png);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "clipboard.png");
  EXPECT_EQ(read_text(a->path), "\x89PNG data");
  auto b = import_attachment_data("shot", std::nullopt, png);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "shot.bin");
  EXPECT_EQ(b->mime, "application/octet-stream");
  auto c = import_attachment_data("a.JPG", std::string("image/png"), png);
  EXPECT_EQ(c->name, "a.JPG");
  EXPECT_EQ(c->mime, "image/png");
  EXPECT_EQ(c->kind, "image");
  EXPECT_EQ(import_attachment_data("x", std::nullopt, "data:image/png;base64,").error(),
            "附件内容为空");
  EXPECT_EQ(import_attachment_data("x", std::nullopt, "aGk").error().rfind("附件解码失败：", 0),
            0u);
  EXPECT_EQ(import_attachment_data("x", std::nullopt, "aG k=").error().rfind("附件解码失败：", 0),
            0u);
}

TEST_F(WorkTest, EntryEditsChangeOnlyTheEntrysList) {
  line(R"({"id":"e","type":"quick_note","summary":"s"})");
  line("");
  line(R"({"id":"other","type":"quick_note","summary":"keep me" })");
  const store::Attachment a{"a.txt", "/s/a.txt", "text/plain", 1, "file"};
  const store::Attachment b{"b.txt", "/s/b.txt", "text/plain", 2, "file"};
  ASSERT_TRUE(add_entry_attachments("e", {a, a}));
  EXPECT_EQ(entry_attachments("e"), std::vector<store::Attachment>{a});
  EXPECT_NE(ledger_text().find(R"({"id":"other","type":"quick_note","summary":"keep me" })"
                               "\n"),
            std::string::npos);
  EXPECT_EQ(ledger_text().find("\n\n"), std::string::npos);
  auto list = update_entry_attachments("e", {"/s/a.txt"}, {b, a});
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<store::Attachment>{a, b}));
  EXPECT_TRUE(update_entry_attachments("e", {}, {})->empty());
  EXPECT_TRUE(entry_attachments("e").empty());
  EXPECT_EQ(add_entry_attachments("nope", {a}).error(), "记录不存在");
  EXPECT_TRUE(add_entry_attachments("nope", {}));
  EXPECT_TRUE(entry_attachments("nope").empty());
}

TEST_F(WorkTest, AttachmentListsReadInBothShapes) {
  auto list = read_attachment(
      Json::parse(R"([{"name":"a","size":3,"x":1},["b","/p","m",4,"image"],["c"]])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].kind, "image");
  EXPECT_EQ((*list)[2].name, "c");
  EXPECT_FALSE(read_attachment(Json::parse(R"([["a","b","c",1,"d","e"]])")));
  EXPECT_FALSE(read_attachment(Json::parse(R"([{"size":-1}])")));
  EXPECT_FALSE(read_attachment(Json::parse(R"([3])")));
  const Json v = Json::parse(R"({"keep":["a",{"path":"b"},{"path":3},4],"one":"x"})");
  EXPECT_EQ(json_string_field(v, "keep"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_string_field(v, "one").empty());
}

}  // namespace
}  // namespace palimar::work

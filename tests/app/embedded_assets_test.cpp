/*
 * Checks how embedded web files are looked up and served. Requests that match no file fall back to
 * the entry page, while listed paths answer with their own body and content type. The policy test
 * hashes each script's served bytes itself and looks for the result in the page's policy, so a
 * script that changes without its hash fails here. The compression test inflates the packed answer
 * and compares it with the plain one. File names come from the embedded list at run time, so
 * renamed scripts need no edit here.
 */
#include "app/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace palimar::app {
namespace {

// The page's scripts: the one the entry page starts from and the parts it loads later.
std::vector<std::string> script_paths() {
  std::vector<std::string> paths;
  for (const auto& path : embedded_asset_paths()) {
    if (path.starts_with("/assets/") && path.ends_with(".js")) paths.push_back(path);
  }
  return paths;
}

// Encodes the raw digest bytes rather than their hex form, because that is what a policy's hash
// source holds.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters: 32 digest bytes make 11 groups,
  // so 44 characters. The extra byte takes the terminating NUL that EVP_EncodeBlock writes but
  // leaves out of its return value, so the resize below drops it.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                      static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

TEST(EmbeddedAssets, PathsThatNameNoFileAnswerTheEntryPage) {
  const auto entry = find_asset("/index.html");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(entry->body.find("lang=\"zh-CN\""), std::string::npos);
  // The fallback covers more than page routes: a missing file with an extension, a path without
  // its leading slash and one with a parent step or a backslash all get the entry page, not an
  // empty result.
  for (const char* path : {"", "/", "/index", "index.html", "/?token=abc#widget", "/projects/42",
                           "/favicon.ico", "/assets/../index.html", "\\index.html"}) {
    SCOPED_TRACE(path);
    const auto answer = find_asset(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/index.html");
    EXPECT_EQ(answer->body, entry->body);
    EXPECT_EQ(answer->content_type, "text/html; charset=utf-8");
  }
}

TEST(EmbeddedAssets, PagesCarryThePolicyWithEveryScriptsHash) {
  const std::vector<std::string> scripts = script_paths();
  ASSERT_FALSE(scripts.empty());
  const auto page = find_asset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->csp, content_security_policy());
  EXPECT_TRUE(page->csp.starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_NE(page->csp.find("; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
                           "palimar-asset:; font-src 'self' data:; "
                           "media-src 'self' data: blob: palimar-asset:; connect-src 'self'"),
            std::string::npos);
  size_t named = 0;
  for (const std::string& path : scripts) {
    SCOPED_TRACE(path);
    const auto script = find_asset(path);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_TRUE(script->csp.empty());
    const std::string expected_hash = "'sha256-" + sha256_base64(script->body) + "'";
    // 8 characters for the opening quote and "sha256-", 44 of base64 and 1 closing quote make 53.
    EXPECT_EQ(expected_hash.size(), 53u);
    // A part loaded on a page's first visit must be allowed as much as the entry script.
    EXPECT_NE(page->csp.find(" " + expected_hash), std::string::npos) << page->csp;
    if (page->body.find(path) != std::string::npos) ++named;
  }
  // The entry page names the script it starts from.
  EXPECT_GE(named, 1u);
}

TEST(EmbeddedAssets, EveryFileHasItsContentTypeAndNoPolicy) {
  // These flags keep the conditional checks below from passing merely because no stylesheet or
  // font was embedded.
  bool saw_style = false;
  bool saw_font = false;
  for (const auto& path : embedded_asset_paths()) {
    SCOPED_TRACE(path);
    const auto answer = find_asset(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, path);
    // This is the type an unknown extension gets, so embedding a new kind of file without mapping
    // its extension fails here.
    EXPECT_NE(answer->content_type, "application/octet-stream");
    if (path.ends_with(".css")) {
      saw_style = true;
      EXPECT_EQ(answer->content_type, "text/css; charset=utf-8");
    }
    if (path.ends_with(".woff2")) {
      saw_font = true;
      EXPECT_EQ(answer->content_type, "font/woff2");
    }
    if (!path.ends_with(".html")) {
      EXPECT_TRUE(answer->csp.empty());
    }
  }
  EXPECT_TRUE(saw_style);
  EXPECT_TRUE(saw_font);
}

TEST(EmbeddedAssets, GzipAnswerInflatesToTheSameBytes) {
  // The largest script, which compression surely makes smaller.
  std::string bundle;
  size_t largest = 0;
  for (const std::string& path : script_paths()) {
    const auto script = find_asset(path);
    if (script && script->body.size() > largest) {
      largest = script->body.size();
      bundle = path;
    }
  }
  const auto plain = find_asset(bundle);
  auto packed = find_asset(bundle, true);
  ASSERT_TRUE(plain && packed);
  EXPECT_TRUE(packed->gzip);
  EXPECT_FALSE(plain->gzip);
  EXPECT_LT(packed->body.size(), plain->body.size());

  std::string out(plain->body.size(), '\0');
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<unsigned char*>(packed->body.data());
  stream.avail_in = static_cast<uInt>(packed->body.size());
  stream.next_out = reinterpret_cast<unsigned char*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The output buffer is exactly as long as the plain body, so a stream that inflates to more
  // cannot reach Z_STREAM_END.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflateEnd(&stream);
  EXPECT_EQ(out, plain->body);
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.ttf", "font/ttf"},
      {"/a.woff", "font/woff"},
      {"/a.woff2", "font/woff2"},
      {"/a.png", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/a.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace palimar::app

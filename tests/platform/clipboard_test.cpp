#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::platform {
namespace {

class RecordingClipboard final : public Clipboard {
 public:
  void set_text(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

TEST(Clipboard, TheFileIsPrivateAndTheInstalledClipboardGetsTheText) {
  palimar::testing::TempDir runtime;
  palimar::testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  auto recording = std::make_shared<RecordingClipboard>();
  install_clipboard(recording);
  const std::string text = "第一行\n第二行 'q'";
  copy_text_to_clipboard(text);
  install_clipboard(nullptr);
  EXPECT_EQ(recording->texts, std::vector<std::string>{text});
  const auto file = clipboard_file_path();
  EXPECT_EQ(file.parent_path(), runtime.path());
  EXPECT_EQ(palimar::testing::read_text(file), text);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace palimar::platform

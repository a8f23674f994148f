/*
 * Implements the counting wrapper as a script that adds a line per run and then replaces itself
 * with the real git, so arguments and exit status pass through unchanged. The count is the number
 * of lines.
 */
#include "git/git_test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace palimar::testing {

CountingGit::CountingGit() {
  // Look git up before PATH changes: afterwards the search would meet the script first, and the
  // script would exec itself without end.
  const auto real = platform::find_executable("git");
  const std::filesystem::path script = dir_.path() / "git";
  write_text(script, "#!/bin/sh\necho x >> '" + (dir_.path() / "runs").string() + "'\nexec '" +
                         real->string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  const char* path = std::getenv("PATH");
  env_.set("PATH", dir_.path().string() + ":" + (path ? path : ""));
}

// Before the first run there is no file, which reads as 0.
int CountingGit::runs() const {
  std::ifstream in(dir_.path() / "runs");
  int n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

std::string fake_aws_key() { return std::string("AK") + "IA" + "QWERTYUIOP123456"; }
std::string fake_github_token() { return std::string("gh") + "p_" + std::string(36, 'a') + "Z9"; }
std::string fake_openai_key() { return std::string("s") + "k-" + "abcdefghijKLMNOPQRST1234"; }
std::string fake_openai_project_key() {
  return std::string("s") + "k-pr" + "oj-" + "Ab3_dE5-fG7hIjKlMnOpQrStUvWx";
}
std::string fake_private_key_line() {
  return std::string(5, '-') + "BEGIN RSA PRI" + "VATE KEY" + std::string(5, '-');
}

}  // namespace palimar::testing

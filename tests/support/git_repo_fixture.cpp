#include "support/git_repo_fixture.h"

#include "platform/process.h"
#include "support/temp_home.h"

namespace palimar::testing {

platform::ProcessResult git_run(const std::filesystem::path& dir,
                                const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env) {
  platform::ProcessOptions options;
  options.argv = {"git",
                  "-C",
                  dir.string(),
                  "-c",
                  "user.name=Test",
                  "-c",
                  "user.email=test@example.com",
                  "-c",
                  "commit.gpgsign=false"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  auto run = platform::run_process(options);
  return run ? std::move(*run) : platform::ProcessResult{};
}

std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  platform::ProcessResult run = git_run(dir, args);
  return run.succeeded() ? run.out : std::string();
}

void make_git_repo(const std::filesystem::path& dir, const std::string& remote) {
  std::filesystem::create_directories(dir);
  git_in(dir, {"init", "-q", "-b", "main"});
  write_text(dir / "README.md", "one\ntwo\nthree\n");
  git_in(dir, {"add", "README.md"});
  git_in(dir, {"commit", "-q", "-m", "first"});
  if (!remote.empty()) git_in(dir, {"remote", "add", "origin", remote});
}

}  // namespace palimar::testing

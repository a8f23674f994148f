#pragma once
// Fixtures of the git suite: a counting `git` in front of the real one, and credential
// shapes assembled at run time so the tree never holds a token-shaped text.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "support/git_repo_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace palimar::testing {

// A `git` wrapper first on PATH that counts its runs in a file and then runs the real git.
class CountingGit {
 public:
  CountingGit();
  int runs() const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Credential shapes, built from pieces.
std::string fake_aws_key();       // access key id
std::string fake_github_token();  // classic personal token
std::string fake_openai_key();    // plain secret key
std::string fake_openai_project_key();
std::string fake_private_key_line();

}  // namespace palimar::testing

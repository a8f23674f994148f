// The GitHub remote-URL parser: any text a repository's config may hold. Whatever it
// gives must be names that are safe to put into a request path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/github_commands.h"
#include "git/github_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = palimar::git::parse_github_remote(text);
  if (!parsed) return 0;
  if (!palimar::git::is_valid_repo_part(parsed->first) ||
      !palimar::git::is_valid_repo_part(parsed->second))
    std::abort();
  if (parsed->first.find('/') != std::string::npos || parsed->second.find('/') != std::string::npos)
    std::abort();
  return 0;
}

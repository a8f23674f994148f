#pragma once
// The one table of credential patterns, and the tests built on it: one line against the
// table (with a masked preview of what matched) and sensitive file names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palimar::git {

struct SecretRule {
  std::string name;
  std::string pattern;
};

// The rules in the order they are tried.
const std::vector<SecretRule>& secret_rules();

struct SecretMatch {
  std::string rule;
  std::string preview;
};

// The first rule that matches the line, with the line's preview: every match of every rule
// masked (its first 6 characters kept, then up to 24 asterisks), cut to 96 characters
// and "…".
std::optional<SecretMatch> match_secret_rules(std::string_view line);

// The masked form of one matched text.
std::string mask_secret(std::string_view match);

// Names that hold keys or environment secrets (".env", "*.pem", "id_rsa", …); either
// separator.
bool is_sensitive_file(std::string_view path);

}  // namespace palimar::git

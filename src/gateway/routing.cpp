#include "gateway/routing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>

#include "common/ascii_case.h"
#include "common/file_io.h"
#include "common/hash.h"
#include "common/text.h"
#include "store/paths.h"

namespace palimar::gateway {

namespace {

std::string make_report_token() {
  std::string token;
  for (uint64_t i = 0; i < 4; ++i) {
    uint64_t key[2] = {0, 0};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key), sizeof key) != 1) {
      // The OpenSSL generator only fails without an entropy source; fall back to the
      // kernel's directly rather than hand out a predictable token.
      FILE* f = std::fopen("/dev/urandom", "rb");
      if (f) {
        if (std::fread(key, sizeof key, 1, f) != 1) key[0] = key[1] = 0;
        std::fclose(f);
      }
    }
    common::SipHasher13 h(key[0], key[1]);
    h.write_u64_le(i);
    token += common::hex16(h.finish());
  }
  return token;
}

}  // namespace

std::string slugify(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (common::is_ascii_alnum(c)) {
      out.push_back(common::to_lower_ascii(c));
      ++pos;
      continue;
    }
    common::decode_utf8(text, pos);  // one character, however many bytes
    if (out.empty() || out.back() != '-') out.push_back('-');
  }
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    uint64_t h = 0;
    for (unsigned char b : text) h = h * 31 + b;
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
  }
  const size_t last = out.find_last_not_of('-');
  out = out.substr(first, last - first + 1);
  if (out.size() > 48) out.resize(48);
  return out;
}

std::optional<UpstreamUrl> parse_upstream_url(std::string_view text) {
  const std::string_view t = common::trim(text);
  const size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= t.size()) return std::nullopt;
  std::string_view rest = t.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (host.empty()) return std::nullopt;
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  UpstreamUrl url;
  url.origin = std::string(t.substr(0, sep)) + "://" + std::string(host);
  url.path = std::string(path);
  return url;
}

std::map<std::string, std::string> upstream_table(const HijackState& state) {
  std::map<std::string, std::string> table;
  for (const HijackEntry& e : state.entries) {
    if (e.slug.empty()) continue;
    if (auto url = parse_upstream_url(e.original)) table[e.slug] = url->origin;
  }
  return table;
}

bool is_anthropic_path(std::string_view path) {
  return path.starts_with("/v1/messages") || path.starts_with("/v1/complete") ||
         path.ends_with("/messages") || path.ends_with("/complete");
}

const std::string& report_token() {
  static const std::string token = make_report_token();
  return token;
}

bool report_token_matches(std::string_view presented) {
  const std::string& token = report_token();
  if (presented.size() != token.size()) return false;
  return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

std::vector<ProjectRef> load_project_refs() {
  auto text = common::read_file(store::projects_path());
  if (!text) return {};
  return project_refs_from_text(*text).value_or(std::vector<ProjectRef>{});
}

std::optional<std::vector<ProjectRef>> project_refs_from_text(std::string_view text) {
  std::vector<ProjectRef> out;
  auto parsed = common::parse_json(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const Json& p : *parsed) {
    if (!p.is_object()) continue;
    ProjectRef ref;
    if (auto it = p.find("id"); it != p.end() && it->is_string()) ref.id = it->get<std::string>();
    if (auto it = p.find("name"); it != p.end() && it->is_string())
      ref.name = it->get<std::string>();
    out.push_back(std::move(ref));
  }
  return out;
}

}  // namespace palimar::gateway

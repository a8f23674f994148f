#include "gateway/takeover.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "common/ascii_case.h"
#include "common/clock.h"
#include "common/file_io.h"
#include "common/hash.h"
#include "common/text.h"
#include "common/time.h"
#include "gateway/gateway_service.h"
#include "gateway/routing.h"
#include "platform/known_folders.h"
#include "store/config.h"
#include "store/paths.h"

namespace palimar::gateway {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToTakeOver =
    "没有找到可接管的 Base URL 配置。请确认 Claude Code / OpenCode / Codex "
    "已安装并写过配置；WorkBuddy "
    "的模型地址可能保存在加密存储里，暂不支持。";

const RE2& json_pattern() {
  static const RE2 re(
      R"re("(?P<key>ANTHROPIC_BASE_URL|OPENAI_BASE_URL|OPENAI_API_BASE|baseURL|base_url)"\s*:\s*"(?P<val>[^"]*)")re");
  return re;
}

const RE2& toml_pattern() {
  static const RE2 re(R"re((?m)^(?P<key>\s*(?:base_url|baseURL)\s*=\s*")(?P<val>[^"]*)("))re");
  return re;
}

bool is_toml(const fs::path& p) { return common::to_lower(p.extension().string()) == ".toml"; }

std::string now_text() { return common::format_rfc3339_local(common::clock().now()); }

// Reads a settings file as UTF-8 text; none for anything else.
std::optional<std::string> read_text_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto text = common::read_file(p);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Writes the file in one step, through a symbolic link to its target, keeping its mode.
Status write_settings_file(const fs::path& p, std::string_view text) {
  std::error_code ec;
  fs::path target = fs::canonical(p, ec);
  if (ec) target = p;
  return common::write_file_atomic(target, text);
}

Status copy_keeping_mode(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return make_error(common::errno_text(errno));
  auto data = common::read_file(from);
  PALIMAR_TRY(data);
  // Created private, then given the source's bits: a copy of a file holding keys is
  // never readable by others, not even for a moment.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(common::errno_text(errno));
  Status s = common::write_all_fd(fd, *data);
  if (s && ::fchmod(fd, st.st_mode & 07777) != 0) s = make_error(common::errno_text(errno));
  if (s && ::fsync(fd) != 0) s = make_error(common::errno_text(errno));
  if (::close(fd) != 0 && s) s = make_error(common::errno_text(errno));
  if (!s) ::unlink(to.c_str());
  return s;
}

struct Rewritten {
  fs::path path;
  std::string original_text;
};

void put_back(const std::vector<Rewritten>& files) {
  for (const Rewritten& f : files) (void)write_settings_file(f.path, f.original_text);
}

// Removes baseURL added under provider.opencode.options, and each object it leaves empty.
bool remove_added_base_url(std::string& text, const std::string& injected) {
  auto parsed = common::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  Json& doc = *parsed;
  auto provider = doc.find("provider");
  if (provider == doc.end() || !provider->is_object()) return false;
  auto opencode = provider->find("opencode");
  if (opencode == provider->end() || !opencode->is_object()) return false;
  auto options = opencode->find("options");
  if (options == opencode->end() || !options->is_object()) return false;
  auto base = options->find("baseURL");
  if (base == options->end() || !base->is_string() || base->get<std::string>() != injected)
    return false;
  options->erase(base);
  if (options->empty()) opencode->erase(options);
  if (opencode->empty()) provider->erase(opencode);
  if (provider->empty()) doc.erase(provider);
  text = common::dump_json_pretty(doc);
  return true;
}

}  // namespace

HijackSlug hijack_slug(std::string_view url, uint16_t port) {
  std::string origin;
  std::string path;
  if (auto split = parse_upstream_url(url)) {
    origin = split->origin;
    path = split->path;
  } else {
    origin = std::string(url);
  }
  const std::string source = origin + path;
  std::string text;
  size_t pos = 0;
  while (pos < source.size()) {
    const char c = source[pos];
    if (common::is_ascii_alnum(c)) {
      text.push_back(common::to_lower_ascii(c));
      ++pos;
      continue;
    }
    common::decode_utf8(source, pos);
    if (text.empty() || text.back() != '-') text.push_back('-');
  }
  const size_t first = text.find_first_not_of('-');
  text = first == std::string::npos ? std::string() : text.substr(first);
  if (text.size() > 28) text.resize(28);
  while (!text.empty() && text.back() == '-') text.pop_back();
  if (text.empty()) text = "upstream";
  char hash[8];
  std::snprintf(hash, sizeof hash, "%06llx",
                static_cast<unsigned long long>(common::fnv1a64(url) & 0xFFFFFFull));
  HijackSlug out;
  out.slug = text + "-" + hash;
  out.injected = "http://127.0.0.1:" + std::to_string(port) + "/u/" + out.slug + path;
  return out;
}

std::vector<fs::path> hijack_candidates() {
  const fs::path home = platform::profile_dir();
  return {
      home / ".claude" / "settings.json",
      home / ".config" / "opencode" / "opencode.json",
      home / ".codex" / "config.toml",
      home / ".workbuddy" / "app" / "app-config.json",
      fs::path(store::expand_env_placeholders("%APPDATA%/WorkBuddy/settings.json")),
      fs::path(store::expand_env_placeholders("%APPDATA%/WorkBuddy/config.json")),
      fs::path(store::expand_env_placeholders("%APPDATA%/WorkBuddy/WorkBuddy/settings.json")),
  };
}

Result<fs::path> backup_config_file(const fs::path& path) {
  std::string name = common::lossy_utf8(path.filename().string());
  if (name.empty()) name = "config";
  const std::string stamp = common::format_local(common::clock().now(), common::kStampMillis);
  const fs::path dir = store::backups_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error("创建备份目录失败：" + ec.message());
  // Two files of the same name backed up within one millisecond must not share a copy.
  fs::path target = dir / ("hijack-" + name + "-" + stamp + ".bak");
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = dir / ("hijack-" + name + "-" + stamp + "-" + std::to_string(n) + ".bak");
  }
  Status copied = copy_keeping_mode(path, target);
  if (!copied)
    return make_error("备份 " + common::lossy_utf8(path.string()) + " 失败：" + copied.error());
  return target;
}

RewriteResult rewrite_base_urls(const fs::path& file, std::string_view text, uint16_t port) {
  const bool toml = is_toml(file);
  const RE2& re = toml ? toml_pattern() : json_pattern();
  const int key_group = re.NamedCapturingGroups().at("key");
  const int val_group = re.NamedCapturingGroups().at("val");
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<size_t>(groups));
  RewriteResult out;
  size_t pos = 0;
  size_t copied = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    const size_t match_end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
    const re2::StringPiece val = m[static_cast<size_t>(val_group)];
    const std::string original(val.data(), val.size());
    const HijackSlug slug = hijack_slug(original, port);
    if (slug.injected != original) {
      std::string_view key(m[static_cast<size_t>(key_group)].data(),
                           m[static_cast<size_t>(key_group)].size());
      if (toml) key = common::trim_start(key);
      HijackEntry entry;
      entry.file = common::lossy_utf8(file.string());
      entry.key = std::string(key);
      entry.original = original;
      entry.injected = slug.injected;
      entry.slug = slug.slug;
      entry.mode = "rewrite";
      out.entries.push_back(std::move(entry));
      const size_t val_start = static_cast<size_t>(val.data() - text.data());
      out.text.append(text.substr(copied, val_start - copied));
      out.text.append(slug.injected);
      copied = val_start + val.size();
    }
    pos = match_end > pos ? match_end : pos + 1;
  }
  out.text.append(text.substr(copied));
  return out;
}

Result<HijackStatus> apply_gateway_hijack(uint16_t port) {
  auto read = read_hijack_state();
  PALIMAR_TRY(read);
  HijackState state = std::move(*read);
  if (state.enabled) {
    bool all_routed = true;
    for (const HijackEntry& e : state.entries) all_routed = all_routed && !e.slug.empty();
    if (all_routed) return hijack_status();
    auto restored = restore_hijacked_configs();
    PALIMAR_TRY(restored);
  }

  std::vector<HijackEntry> entries;
  std::vector<Rewritten> done;
  for (const fs::path& file : hijack_candidates()) {
    auto text = read_text_file(file);
    if (!text) continue;
    RewriteResult rewritten = rewrite_base_urls(file, *text, port);
    if (rewritten.entries.empty() || rewritten.text == *text) continue;
    auto backup = backup_config_file(file);
    if (!backup) {
      put_back(done);  // a half-done takeover would leave agents pointing at routes nobody records
      return backup.failure();
    }
    Status written = write_settings_file(file, rewritten.text);
    if (!written) {
      put_back(done);
      return make_error("写入 " + common::lossy_utf8(file.string()) + " 失败：" + written.error());
    }
    done.push_back({file, std::move(*text)});
    for (HijackEntry& e : rewritten.entries) entries.push_back(std::move(e));
  }
  if (entries.empty()) return make_error(std::string(kNothingToTakeOver));

  HijackState next;
  next.enabled = true;
  next.entries = std::move(entries);
  next.updated_at = now_text();
  Status saved = save_hijack_state(next);
  if (!saved) {
    // Without the record nothing could route or restore these values.
    put_back(done);
    return saved.failure();
  }
  return hijack_status();
}

Result<HijackStatus> restore_hijacked_configs() {
  auto read_state = read_hijack_state();
  PALIMAR_TRY(read_state);
  const HijackState state = std::move(*read_state);
  if (!state.enabled || state.entries.empty()) return hijack_status();

  std::vector<std::string> order;
  std::map<std::string, std::vector<const HijackEntry*>> by_file;
  for (const HijackEntry& e : state.entries) {
    auto [it, inserted] = by_file.try_emplace(e.file);
    if (inserted) order.push_back(e.file);
    it->second.push_back(&e);
  }
  for (const std::string& file : order) {
    const fs::path path(file);
    auto read = read_text_file(path);
    if (!read) continue;
    std::string text = *read;
    for (const HijackEntry* e : by_file[file]) {
      if (e->mode == "added") {
        remove_added_base_url(text, e->injected);
      } else if (!e->injected.empty() && text.find(e->injected) != std::string::npos) {
        text = common::replace_all(text, e->injected, e->original);
      }
    }
    if (text == *read) continue;
    auto backup = backup_config_file(path);
    PALIMAR_TRY(backup);
    Status written = write_settings_file(path, text);
    if (!written) return make_error("恢复 " + file + " 失败：" + written.error());
  }

  HijackState cleared;
  cleared.updated_at = now_text();
  Status saved = save_hijack_state(cleared);
  PALIMAR_TRY(saved);
  return hijack_status();
}

void check_hijack_at_startup(const GatewayService& gateway) {
  const HijackState state = load_hijack_state();
  if (!state.enabled) return;
  bool unrouted = false;
  for (const HijackEntry& e : state.entries) unrouted = unrouted || e.slug.empty();
  if (!unrouted) return;
  if (!restore_hijacked_configs()) return;
  const uint16_t port =
      gateway.running() ? gateway.current_port() : store::load_config().gateway_port;
  (void)apply_gateway_hijack(port);
}

}  // namespace palimar::gateway

#include "assistant/tools.h"

#include <unistd.h>

#include <cctype>

#include "assistant/file_guards.h"
#include "common/path_within.h"
#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

constexpr size_t kStreamCap = size_t{1} << 20;
constexpr size_t kResultChars = 16000;

// Names the command must not hold. A tripwire for an honest model, not a boundary: a
// shell can always spell a path another way.
const char* const kDenied[] = {".ssh",
                               "id_rsa",
                               "id_ed25519",
                               "credentials",
                               "github.json",
                               ".npmrc",
                               ".netrc",
                               ".ostrand\\config.json",
                               ".ostrand/config.json",
                               ".ostrand\\projects.json",
                               ".ostrand/projects.json",
                               ".ostrand\\hooks",
                               ".ostrand/hooks",
                               "core.hookspath",
                               "format c:",
                               "shutdown",
                               "restart-computer",
                               "remove-item -recurse c:\\",
                               "rmdir /s c:\\",
                               ".gnupg",
                               ".kube",
                               ".aws",
                               ".docker/config.json",
                               ".git-credentials",
                               "keyrings",
                               ".password-store",
                               "secret-tool",
                               "rm -rf /",
                               "rm -rf ~",
                               "rm -rf $home",
                               "mkfs",
                               "dd if=",
                               "reboot",
                               "poweroff",
                               ":(){",
                               "/etc/shadow",
                               "/etc/sudoers"};

// Provider keys a model-run command has no business seeing.
const char* const kProviderKeys[] = {
    "OPENAI_API_KEY",        "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
    "GEMINI_API_KEY",        "GOOGLE_API_KEY",    "DEEPSEEK_API_KEY",
    "MOONSHOT_API_KEY",      "DASHSCOPE_API_KEY", "OPENROUTER_API_KEY",
    "GROQ_API_KEY",          "MISTRAL_API_KEY",   "XAI_API_KEY",
    "AZURE_OPENAI_API_KEY",  "GITHUB_TOKEN",      "GH_TOKEN",
    "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "DBUS_SESSION_BUS_ADDRESS",
    "SSH_AUTH_SOCK",         "GPG_AGENT_INFO"};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A D-Bus address value with its %XX escapes decoded.
std::string unescape_bus_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The whole file system as it is, in namespaces of the sandbox's own: no other process
// to see or signal, no network (so no abstract socket), and an end with ours.
std::vector<std::string> sandbox_namespaces() {
  return {"bwrap",
          "--bind",
          "/",
          "/",
          "--dev",
          "/dev",
          "--proc",
          "/proc",
          "--unshare-pid",
          "--unshare-net",
          "--die-with-parent"};
}

// The socket files a session-bus address names ("unix:path=…", possibly several
// addresses joined by ";").
std::vector<fs::path> bus_socket_paths(std::string_view address) {
  std::vector<fs::path> out;
  for (std::string_view rest = address; !rest.empty();) {
    const size_t semi = rest.find(';');
    std::string_view one = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (!common::starts_with(one, "unix:")) continue;
    one.remove_prefix(5);
    for (std::string_view kv = one; !kv.empty();) {
      const size_t comma = kv.find(',');
      std::string_view pair = kv.substr(0, comma);
      kv = comma == std::string_view::npos ? std::string_view() : kv.substr(comma + 1);
      if (common::starts_with(pair, "path=")) out.emplace_back(unescape_bus_value(pair.substr(5)));
    }
  }
  return out;
}

// The folders of keys and of this program, the user's runtime folder (the session bus, the
// keyring's and the agents' sockets) and any bus or keyring socket in the temp folder
// hidden behind empty ones; no network namespace of ours, so no abstract socket either
// (a session bus started by dbus-launch listens on one); the command's children ended
// with it.
std::vector<std::string> sandbox_prefix() {
  const fs::path home = store::home_dir();
  std::vector<std::string> argv = sandbox_namespaces();
  std::vector<fs::path> folders = {home / ".ssh",
                                   home / ".gnupg",
                                   home / ".aws",
                                   home / ".kube",
                                   home / ".local/share/keyrings",
                                   home / ".docker",
                                   home / ".password-store",
                                   store::data_dir(),
                                   fs::path("/run/user") / std::to_string(::getuid())};
  if (auto runtime = platform::runtime_dir()) folders.push_back(*runtime);
  std::vector<fs::path> sockets;
  if (auto bus = platform::env_var("DBUS_SESSION_BUS_ADDRESS")) sockets = bus_socket_paths(*bus);
  // dbus-launch and older keyrings put their sockets in /tmp whatever TMPDIR says.
  for (const fs::path& temp : {fs::path("/tmp"), platform::temp_dir()}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp, ec)) {
      const std::string name = e.path().filename().string();
      if (common::starts_with(name, "dbus-") || common::starts_with(name, "keyring-"))
        sockets.push_back(e.path());
    }
  }
  std::vector<fs::path> hidden;
  auto under_hidden = [&](const fs::path& p) {
    for (const auto& h : hidden)
      if (common::path_is_within(p, h)) return true;
    return false;
  };
  for (const auto& f : folders) {
    if (!is_dir(f) || under_hidden(f)) continue;
    hidden.push_back(f);
    argv.insert(argv.end(), {"--tmpfs", f.string()});
  }
  for (const auto& s : sockets) {
    std::error_code e2;
    const auto type = fs::symlink_status(s, e2).type();
    if (e2 || type == fs::file_type::not_found || type == fs::file_type::symlink || under_hidden(s))
      continue;
    hidden.push_back(s);
    if (type == fs::file_type::directory) {
      argv.insert(argv.end(), {"--tmpfs", s.string()});
    } else {
      argv.insert(argv.end(), {"--ro-bind", "/dev/null", s.string()});
    }
  }
  argv.push_back("--");
  return argv;
}

// Whether bubblewrap runs here with the sandbox's own namespaces (user namespaces may be
// switched off). Asked once per process.
bool bwrap_usable() {
  static const bool usable = [] {
    if (!platform::find_executable("bwrap")) return false;
    platform::ProcessOptions o;
    o.argv = sandbox_namespaces();
    o.argv.push_back("/bin/true");
    o.timeout = std::chrono::seconds(10);
    auto r = platform::run_process(o);
    return r && r->succeeded();
  }();
  return usable;
}

}  // namespace

Result<std::string> run_shell_command(std::string_view command, std::optional<std::string> cwd,
                                      std::chrono::milliseconds timeout) {
  const std::string lower = common::to_lower(command);
  for (const char* d : kDenied) {
    if (lower.find(d) != std::string::npos)
      return make_error("命令包含受保护内容「" + std::string(d) + "」，已拒绝执行");
  }
  fs::path dir;
  if (cwd) {
    auto normalized = normalize_model_path(*cwd);
    PALIMAR_TRY(normalized);
    if (!is_dir(*normalized)) return make_error("工作目录不存在：" + *cwd);
    dir = *normalized;
  } else {
    const auto projects = store::load_projects();
    if (!projects.empty() && is_dir(projects.front().path)) {
      dir = projects.front().path;
    } else {
      dir = store::home_dir();
      if (dir.empty() || !is_dir(dir)) dir = ".";
    }
  }

  // Without the sandbox a command reaches the session bus and with it every secret of
  // the keyring, whatever its environment says.
  if (!bwrap_usable()) return make_error("命令沙箱不可用（需要能运行的 bubblewrap），已拒绝执行");
  platform::ProcessOptions o;
  o.argv = sandbox_prefix();
  for (const char* a : {"/bin/bash", "--noprofile", "--norc", "-c"}) o.argv.emplace_back(a);
  o.argv.emplace_back(command);
  o.cwd = dir;
  o.new_session = true;
  o.timeout = timeout;
  o.max_output = kStreamCap;
  for (const char* k : kProviderKeys) o.unset_env.emplace_back(k);
  auto r = platform::run_process(o);
  if (!r) return make_error("启动命令失败：" + r.error());
  if (r->timed_out) {
    const auto secs = timeout.count() / 1000;
    return make_error("命令超时（" + std::to_string(secs) + " 秒）已终止；请拆分命令或加超时参数");
  }
  std::string out = common::lossy_utf8(r->out);
  if (r->out_truncated) out += "\n[输出过长，已截断]";
  std::string err = common::lossy_utf8(r->err);
  if (r->err_truncated) err += "\n[输出过长，已截断]";
  std::string result = out;
  if (!common::is_blank(err)) result += "\n[stderr]\n" + err;
  result = std::string(common::trim(result));
  if (result.empty()) {
    const int code = r->exit_code >= 0 ? r->exit_code : 128 + r->term_signal;
    return "命令已执行（exit " + std::to_string(code) + "），无输出。";
  }
  return common::truncate_code_points(result, kResultChars);
}

}  // namespace palimar::assistant

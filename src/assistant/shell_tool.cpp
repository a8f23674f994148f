#include "assistant/shell_tool.h"

#include <atomic>
#include <mutex>

#include "assistant/file_guards.h"
#include "assistant/tools.h"
#include "common/text.h"
#include "platform/process.h"
#include "store/paths.h"
#include "store/project.h"

namespace palimar::assistant {
namespace {

constexpr size_t kStreamCap = size_t{1} << 20;
constexpr size_t kResultChars = 16000;

std::atomic<int64_t> g_timeout_ms{120000};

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

bool bwrap_usable() {
  static const bool usable = [] {
    if (!platform::find_executable("bwrap")) return false;
    platform::ProcessOptions o;
    o.argv = {"bwrap",
              "--bind",
              "/",
              "/",
              "--dev",
              "/dev",
              "--proc",
              "/proc",
              "--unshare-pid",
              "--die-with-parent",
              "/bin/true"};
    o.timeout = std::chrono::seconds(10);
    auto r = platform::run_process(o);
    return r && r->succeeded();
  }();
  return usable;
}

// The folders of keys and of this program hidden behind empty ones, no session bus, and
// the command's children ended with it.
std::vector<std::string> sandbox_prefix() {
  const fs::path home = store::home_dir();
  std::vector<std::string> argv = {
      "bwrap",         "--bind",           "/", "/", "--dev", "/dev", "--proc", "/proc",
      "--unshare-pid", "--die-with-parent"};
  const fs::path hidden[] = {home / ".ssh",
                             home / ".gnupg",
                             home / ".aws",
                             home / ".kube",
                             home / ".local/share/keyrings",
                             home / ".docker",
                             home / ".password-store",
                             store::data_dir()};
  for (const auto& h : hidden) {
    if (!is_dir(h)) continue;
    argv.push_back("--tmpfs");
    argv.push_back(h.string());
  }
  argv.push_back("--");
  return argv;
}

}  // namespace

void set_shell_timeout_for_tests(std::chrono::milliseconds timeout) {
  g_timeout_ms = timeout.count();
}

Result<std::string> run_shell_command(std::string_view command, std::optional<std::string> cwd) {
  const std::string lower = common::to_lower(command);
  for (const char* d : kDenied) {
    if (lower.find(d) != std::string::npos)
      return make_error("命令包含受保护内容「" + std::string(d) + "」，已拒绝执行");
  }
  fs::path dir;
  if (cwd) {
    auto normalized = normalize_model_path(*cwd);
    if (!normalized) return make_error(normalized.error());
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

  platform::ProcessOptions o;
  if (bwrap_usable()) o.argv = sandbox_prefix();
  for (const char* a : {"/bin/bash", "--noprofile", "--norc", "-c"}) o.argv.emplace_back(a);
  o.argv.emplace_back(command);
  o.cwd = dir;
  o.new_session = true;
  o.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  o.max_output = kStreamCap;
  for (const char* k : kProviderKeys) o.unset_env.emplace_back(k);
  auto r = platform::run_process(o);
  if (!r) return make_error("启动命令失败：" + r.error());
  if (r->timed_out) {
    const auto secs = g_timeout_ms.load() / 1000;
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

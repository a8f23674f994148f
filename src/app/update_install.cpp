/*
 * Downloads the offered release, verifies it and hands it to the replacement script.
 * install_app_update claims the single install slot in UpdateState and leaves the work to
 * install_locked. That checks the request against the last offer, streams the file through
 * DownloadSink into the folder from update_folder, compares the digest and starts the hand-over.
 * Nothing touches the running program here. A failure after the download has begun removes the
 * partial file and frees the slot for another try.
 */
#include "app/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/dev_cleanup.h"
#include "app/logs.h"
#include "app/update_check.h"
#include "app/update_handover.h"
#include "app/update_state.h"
#include "app/update_trust.h"
#include "common/ascii_case.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "net/http_client.h"
#include "platform/executable_path.h"
#include "platform/known_folders.h"
#include "store/paths.h"

namespace palimar::app {

namespace {

namespace fs = std::filesystem;

// Our own folder, closed to others; anything else in its place is refused, not used.
Status make_private_folder(const fs::path& dir) {
  // An existing entry is no error yet; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error(common::errno_text(errno));
  struct stat st {};
  // lstat looks at the entry itself. With stat a link would be followed, and the link test below
  // could never be true.
  if (::lstat(dir.c_str(), &st) != 0) return make_error(common::errno_text(errno));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return make_error(dir.string() + " 不是文件夹");
  if (st.st_uid != ::geteuid()) return make_error(dir.string() + " 属于其他用户");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return make_error(common::errno_text(errno));
  return Status();
}

// Writes the body to the file while hashing it; the status of a refused answer is kept.
class DownloadSink : public net::HttpSink {
 public:
  // Borrows the descriptor; install_locked keeps the file open for as long as the sink is in use.
  explicit DownloadSink(int fd) : fd_(fd) {}
  bool on_head(const net::HttpHead& head) override {
    status = head.status;
    // Answering false refuses the body, so an error page is not written to the file as if it were
    // the program.
    return status >= 200 && status <= 299;
  }
  bool on_body(std::string_view bytes) override {
    if (auto w = common::write_all_fd(fd_, bytes); !w) {
      write_error = w.error();
      return false;
    }
    // Hashed only after the write succeeded, so the digest covers exactly the bytes that were
    // written.
    hash.update(bytes);
    return true;
  }
  uint16_t status = 0;
  std::string write_error;
  common::Sha256 hash;

 private:
  int fd_;
};

// The caller must hold the install slot. The cheap refusals come first (address, digest, offer,
// program location), so that nothing is created or downloaded for a request that cannot succeed.
Result<std::string> install_locked(UpdateState& state, std::string_view url,
                                   std::string_view sha256, const UpdateSources& sources,
                                   std::stop_token stop) {
  const std::string file_name = trusted_update_file(url, sources);
  if (file_name.empty()) return make_error("更新地址不在受信任的下载源范围内");
  if (sha256.empty()) return make_error("该版本没有提供 SHA-256 校验文件，请前往官网手动下载安装");
  auto offer = state.last_offer();
  // The address must match the offer exactly, while the digests are compared without regard to
  // case, since is_sha256_hex accepts both.
  if (!offer || !offer->has_update || offer->asset_url != url ||
      common::to_lower_ascii(offer->sha256) != common::to_lower_ascii(sha256))
    return make_error("只能安装最近一次检查更新提供的版本，请先检查应用更新");

  std::optional<fs::path> program = sources.program;
  if (!program) program = platform::executable_path();
  if (!program) return make_error("无法确定程序文件的位置");
  if (is_source_tree_build(*program)) return make_error("开发版不支持自动更新");
  // Found out now, not after a long download that could not be put in place.
  if (::access(program->c_str(), W_OK) != 0 ||
      ::access(program->parent_path().c_str(), W_OK | X_OK) != 0)
    return make_error("程序文件不可写，无法自动更新：" + common::errno_text(errno));

  auto dir = update_folder(sources);
  PALIMAR_TRY(dir);
  auto logs = ensure_logs_dir();
  PALIMAR_TRY(logs);
  const fs::path target = *dir / file_name;

  auto fd = create_private_file(target);
  if (!fd) return make_error("写入安装包失败：" + fd.error());
  common::UniqueFd file(*fd);
  DownloadSink sink(file.get());
  net::HttpRequest req;
  req.url = std::string(url);
  req.headers.emplace_back("User-Agent", update_user_agent());
  net::HttpOutcome outcome;
  net::HttpClientOptions options =
      update_client_options(sources, url, sources.download_timeout, sources.max_download_bytes);
  options.stop = std::move(stop);
  auto sent = net::http_send(options, req, sink, outcome);
  std::error_code ec;
  // Ordered from the most specific cause to the least. A failed write also stops the transfer, so
  // testing `sent` first would hide the real reason, such as a full disk.
  if (!sink.write_error.empty()) {
    fs::remove(target, ec);
    return make_error("保存安装包失败：" + sink.write_error);
  }
  // head_received is needed because status starts at 0: without it, a connection that never got an
  // answer would be reported as HTTP 0.
  if (outcome.head_received && (sink.status < 200 || sink.status > 299)) {
    fs::remove(target, ec);
    return make_error("下载更新失败：HTTP " + std::to_string(sink.status));
  }
  if (!sent) {
    fs::remove(target, ec);
    return make_error("下载更新失败：" + sent.error());
  }
  // Forces the data to disk before success is claimed, as a delayed write error may only show up
  // here. The error text is taken before remove can change errno.
  if (::fsync(file.get()) != 0) {
    const std::string why = common::errno_text(errno);
    fs::remove(target, ec);
    return make_error("保存安装包失败：" + why);
  }
  file.reset();
  const std::string digest = sink.hash.final_hex();
  // The digest was built up during the download, so the file need not be read again here; the
  // script does hash it once more before using it.
  if (digest != common::to_lower_ascii(sha256)) {
    fs::remove(target, ec);
    return make_error("安装包校验失败（SHA-256 不匹配），已删除");
  }

  Handover h;
  h.update_dir = *dir;
  h.new_file = target;
  h.program = *program;
  h.outcome_log = *logs / "update.log";
  h.sha256 = digest;
  auto started = start_update_handover(h);
  if (!started) {
    fs::remove(target, ec);
    return started.failure();
  }
  // From here the pipe belongs to the state. Were it dropped, it would close at once and the
  // script would replace the program while it is still running.
  state.hold_handover_pipe(std::move(*started));
  return common::lossy_utf8(target.string());
}

}  // namespace

// Takes the first of three places: the configured folder, the runtime folder, the cache folder.
// Whichever it is, make_private_folder has to accept it before it is returned.
Result<fs::path> update_folder(const UpdateSources& sources) {
  fs::path dir;
  if (sources.update_dir) {
    dir = *sources.update_dir;
  } else if (auto runtime = platform::runtime_dir()) {
    dir = *runtime / "palimar-update";
  } else {
    const fs::path cache = platform::cache_dir();
    std::error_code ec;
    // mkdir creates one level only, so the cache folder itself must exist before our folder can be
    // made inside it.
    fs::create_directories(cache, ec);
    if (ec) return make_error("创建更新目录失败：" + ec.message());
    dir = cache / "palimar-update";
  }
  if (auto made = make_private_folder(dir); !made)
    return make_error("创建更新目录失败：" + made.error());
  return dir;
}

Result<std::string> install_app_update(UpdateState& state, std::string_view url,
                                       std::string_view sha256, const UpdateSources& sources,
                                       std::stop_token stop) {
  // Claims the slot before any other work. A refused second call returns without end_install,
  // which would free the slot of the install that is running.
  if (!state.begin_install()) return make_error("已有更新正在安装");
  auto answer = install_locked(state, url, sha256, sources, std::move(stop));
  // A started hand-over keeps the flag: the program is about to be replaced.
  if (!answer) state.end_install();
  return answer;
}

}  // namespace palimar::app

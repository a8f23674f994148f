#include "companion/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "common/ascii_case.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/path_within.h"
#include "common/text.h"
#include "common/time.h"
#include "common/unique_fd.h"
#include "companion/addresses.h"
#include "companion/companion.h"
#include "store/paths.h"

namespace palimar::companion {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTicketLifetimeMs = 60000;
constexpr size_t kMaxTickets = 1024;
// Inline transfers hold a whole file and its base64 text in memory.
constexpr int kMaxInlineTransfers = 4;
// A stored name stays well inside the file system's 255-byte limit with its stamp and suffix.
constexpr size_t kMaxNameChars = 120;

constexpr std::string_view kNotAllowed = "文件不存在或不在允许目录";
constexpr std::string_view kTooBigDownload = "文件超过 15MB，请在电脑端打开";
constexpr std::string_view kTooBigUpload = "单个附件最大 20MB，更大的文件请在电脑端添加";

OrderedJson error_json(std::string_view text) { return OrderedJson{{"error", text}}; }

void reply(net::HttpResponseWriter& writer, uint16_t status, const DeviceAuth* auth,
           const OrderedJson& value) {
  send_companion_json(writer, "POST", status, auth, value);
}

std::string path_text(const Json& body) {
  auto it = body.find("path");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string file_name_of(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && common::is_valid_utf8(name) ? name : "file";
}

// An allowed file opened without following a link, with its identity.
struct CheckedFile {
  common::UniqueFd fd;
  struct stat st {};
};

std::optional<CheckedFile> open_checked(const fs::path& path) {
  if (!is_allowed_file(path)) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  CheckedFile f;
  f.fd = common::UniqueFd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.fd || ::fstat(f.fd.get(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) return std::nullopt;
  return f;
}

class InlineSlot {
 public:
  explicit InlineSlot(std::atomic<int>& count)
      : count_(count), taken_(count.fetch_add(1) < kMaxInlineTransfers) {
    if (!taken_) --count_;
  }
  ~InlineSlot() {
    if (taken_) --count_;
  }
  InlineSlot(const InlineSlot&) = delete;
  InlineSlot& operator=(const InlineSlot&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  std::atomic<int>& count_;
  bool taken_;
};

std::vector<std::string> direct_urls(const Companion& companion) {
  std::vector<std::string> out;
  for (const auto& url : companion_urls(companion).urls) {
    const std::string lower = common::to_lower_ascii(url);
    if (lower.find("127.0.0.1") != std::string::npos ||
        lower.find("localhost") != std::string::npos)
      continue;
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
  }
  return out;
}

std::string upload_name(const Json& body) {
  auto it = body.find("name");
  std::string name = it != body.end() && it->is_string() ? it->get<std::string>() : "file";
  std::string clean(common::trim(sanitize_upload_name(name)));
  if (clean.empty()) clean = "file";
  // Cut by characters, keeping the extension's end.
  std::string cut;
  size_t pos = 0, count = 0;
  while (pos < clean.size() && count < kMaxNameChars) {
    common::append_utf8(cut, common::decode_utf8(clean, pos));
    ++count;
  }
  return cut;
}

// A name in the inbox that no file has yet: "<stamp>-<name>", then "<stamp>-<n>-<name>".
fs::path fresh_target(const std::string& name, int attempt) {
  const std::string stamp = common::format_local(common::clock().now(), "%Y%m%d-%H%M%S");
  const std::string base =
      attempt == 0 ? stamp + "-" + name : stamp + "-" + std::to_string(attempt + 1) + "-" + name;
  return ensure_inbox_dir() / base;
}

// Creates a new file in the inbox under a name nothing else has (never replacing one).
std::optional<std::pair<fs::path, common::UniqueFd>> create_upload(const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path target = fresh_target(name, attempt);
    common::UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return std::make_pair(std::move(target), std::move(fd));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> declared_length(const net::IncomingRequest& request) {
  auto v = net::find_http_header(request.headers, "content-length");
  if (!v) return std::nullopt;
  std::string_view t = *v;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(n, 10u, &n) ||
        __builtin_add_overflow(n, static_cast<uint64_t>(c - '0'), &n))
      return std::nullopt;
  }
  return n;
}

}  // namespace

std::string sanitize_upload_name(std::string_view name) {
  const std::string text = common::lossy_utf8(name);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = common::decode_utf8(text, pos);
    const auto type = u_charType(static_cast<UChar32>(cp));
    const bool keep = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) ||
                      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                      type == U_OTHER_NUMBER || cp == ' ' || cp == '(' || cp == ')' || cp == '-' ||
                      cp == '.' || cp == '_';
    if (keep)
      common::append_utf8(out, cp);
    else
      out.push_back('_');
  }
  return out;
}

void TransferTickets::purge_locked(int64_t now) {
  std::erase_if(tickets_, [&](const auto& e) { return e.second.expires_at <= now; });
}

TransferTickets::Issued TransferTickets::issue_ticket(TransferTicket& ticket) {
  auto bytes = common::random_bytes(16);
  if (!bytes) return Issued::kFull;
  ticket.id = common::to_hex(*bytes);
  const int64_t now = now_ms();
  ticket.expires_at = now + kTicketLifetimeMs;
  std::lock_guard lock(mutex_);
  purge_locked(now);
  if (tickets_.size() >= kMaxTickets) return Issued::kFull;
  // Two live upload tickets never share a target, so each announced path is its own.
  if (ticket.name)
    for (const auto& [id, other] : tickets_)
      if (other.name && other.target == ticket.target) return Issued::kTargetTaken;
  tickets_[ticket.id] = ticket;
  return Issued::kOk;
}

std::optional<std::string> TransferTickets::issue(TransferTicket ticket) {
  if (issue_ticket(ticket) != Issued::kOk) return std::nullopt;
  return ticket.id;
}

std::optional<TransferTicket> TransferTickets::take(std::string_view id, bool upload) {
  std::lock_guard lock(mutex_);
  purge_locked(now_ms());
  auto it = tickets_.find(id);
  if (it == tickets_.end() || it->second.name.has_value() != upload) return std::nullopt;
  TransferTicket t = std::move(it->second);
  tickets_.erase(it);
  return t;
}

std::optional<std::string> ticket_from_query(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == "ticket")
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

bool may_open_file(const fs::path& path) {
  if (!is_allowed_file(path)) return false;
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  fs::path inbox = fs::canonical(ensure_inbox_dir(), ec);
  if (ec) inbox = ensure_inbox_dir();
  fs::path attachments = fs::canonical(store::data_dir() / "attachments", ec);
  if (ec) attachments = store::data_dir() / "attachments";
  // What a phone uploaded is never handed to the desktop to open, neither in the inbox nor
  // as the copy an entry keeps of it (nothing tells those copies apart from the others).
  return !common::path_is_within(canonical, inbox) &&
         !common::path_is_within(canonical, attachments);
}

void serve_file_get(Companion& companion, net::HttpResponseWriter& writer, const DeviceAuth& auth,
                    const Json& body) {
  const std::string path = path_text(body);
  auto file = open_checked(path);
  if (!file) return reply(writer, 403, &auth, error_json(kNotAllowed));
  if (static_cast<uint64_t>(file->st.st_size) > kDownloadLimit)
    return reply(writer, 413, &auth, error_json(kTooBigDownload));
  InlineSlot slot(companion.transfers().inline_count());
  if (!slot) return reply(writer, 503, &auth, error_json("companion is busy, retry shortly"));
  // Read through the descriptor that was checked, never by the name again.
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return reply(writer, 500, &auth,
                   error_json("读取文件失败：" + std::string(std::strerror(errno))));
    }
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kDownloadLimit)
      return reply(writer, 413, &auth, error_json(kTooBigDownload));
  }
  OrderedJson out;
  out["data"] = common::base64_encode(bytes);
  out["name"] = file_name_of(path);
  out["size"] = bytes.size();
  reply(writer, 200, &auth, out);
}

void serve_file_prepare(Companion& companion, net::HttpResponseWriter& writer,
                        const DeviceAuth& auth, const Json& body) {
  const std::string path = path_text(body);
  auto file = open_checked(path);
  if (!file) return reply(writer, 403, &auth, error_json(kNotAllowed));
  if (static_cast<uint64_t>(file->st.st_size) > kDownloadLimit)
    return reply(writer, 413, &auth, error_json(kTooBigDownload));
  std::error_code ec;
  TransferTicket t;
  t.target = fs::canonical(path, ec);
  t.device = file->st.st_dev;
  t.inode = file->st.st_ino;
  auto id = companion.transfers().issue(std::move(t));
  if (!id) return reply(writer, 503, &auth, error_json("companion is busy, retry shortly"));
  OrderedJson out;
  out["directUrls"] = direct_urls(companion);
  out["name"] = file_name_of(path);
  out["size"] = static_cast<uint64_t>(file->st.st_size);
  out["ticket"] = *id;
  reply(writer, 200, &auth, out);
}

void serve_upload(Companion& companion, net::HttpResponseWriter& writer, const DeviceAuth& auth,
                  const Json& body) {
  auto data = body.find("data");
  if (data == body.end() || !data->is_string() || data->get_ref<const std::string&>().empty())
    return reply(writer, 400, &auth, error_json("data is required"));
  InlineSlot slot(companion.transfers().inline_count());
  if (!slot) return reply(writer, 503, &auth, error_json("companion is busy, retry shortly"));
  auto bytes = common::base64_decode(data->get_ref<const std::string&>());
  if (!bytes) return reply(writer, 400, &auth, error_json("invalid base64"));
  if (bytes->size() > kUploadLimit) return reply(writer, 413, &auth, error_json(kTooBigUpload));
  const std::string name = upload_name(body);
  // Written whole beside the inbox entries, then given a name nothing else has.
  auto created = create_upload(name);
  if (!created)
    return reply(writer, 500, &auth,
                 error_json("保存附件失败：" + std::string(std::strerror(errno))));
  auto& [target, fd] = *created;
  Status written = common::write_all_fd(fd.get(), *bytes);
  if (written && ::fsync(fd.get()) != 0) written = make_error(std::strerror(errno));
  fd.reset();
  if (!written) {
    ::unlink(target.c_str());
    return reply(writer, 500, &auth, error_json("保存附件失败：" + written.error()));
  }
  OrderedJson out;
  out["name"] = name;
  out["path"] = target.string();
  out["size"] = bytes->size();
  reply(writer, 200, &auth, out);
}

void serve_upload_prepare(Companion& companion, net::HttpResponseWriter& writer,
                          const DeviceAuth& auth, const Json& body) {
  if (auto size = body.find("size");
      size != body.end() && size->is_number_unsigned() && size->get<uint64_t>() > kUploadLimit)
    return reply(writer, 413, &auth, error_json(kTooBigUpload));
  const std::string name = upload_name(body);
  // The announced path is where the raw upload writes: one no file and no other ticket has.
  TransferTicket t;
  t.name = name;
  TransferTickets::Issued issued = TransferTickets::Issued::kTargetTaken;
  for (int attempt = 0; attempt < 100 && issued == TransferTickets::Issued::kTargetTaken;
       ++attempt) {
    t.target = fresh_target(name, attempt);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(t.target, ec))) continue;
    issued = companion.transfers().issue_ticket(t);
  }
  if (issued != TransferTickets::Issued::kOk)
    return reply(writer, 503, &auth, error_json("companion is busy, retry shortly"));
  OrderedJson out;
  out["directUrls"] = direct_urls(companion);
  out["name"] = name;
  out["path"] = t.target.string();
  out["ticket"] = t.id;
  reply(writer, 200, &auth, out);
}

bool serve_file_raw(Companion& companion, const net::IncomingRequest& request,
                    net::HttpResponseWriter& writer) {
  auto id = ticket_from_query(request.target);
  if (!id) return reply(writer, 400, nullptr, error_json("ticket is required")), true;
  auto ticket = companion.transfers().take(*id, false);
  if (!ticket) return reply(writer, 403, nullptr, error_json("ticket expired")), true;
  common::UniqueFd fd(::open(ticket->target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != ticket->device ||
      st.st_ino != ticket->inode)
    return reply(writer, 404, nullptr, error_json("file not found")), true;
  writer.add_header("cache-control", "no-store");
  if (!writer.start(200, "application/octet-stream", static_cast<size_t>(st.st_size))) return false;
  // The length was promised. A file that shrinks or cannot be read any more breaks the
  // answer off short of it, so the phone sees a failed transfer, never a padded file.
  std::vector<char> buf(65536);
  uint64_t left = static_cast<uint64_t>(st.st_size);
  while (left > 0) {
    const ssize_t n = ::read(fd.get(), buf.data(), std::min<uint64_t>(buf.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!writer.write({buf.data(), static_cast<size_t>(n)})) return false;
    left -= static_cast<uint64_t>(n);
  }
  return writer.finish();
}

void serve_upload_raw(Companion& companion, const net::IncomingRequest& request,
                      net::HttpBodyReader* body, net::HttpResponseWriter& writer) {
  auto id = ticket_from_query(request.target);
  if (!id) return reply(writer, 400, nullptr, error_json("ticket is required"));
  auto ticket = companion.transfers().take(*id, true);
  if (!ticket) return reply(writer, 403, nullptr, error_json("ticket expired"));
  if (auto length = declared_length(request); length && *length > kUploadLimit)
    return reply(writer, 413, nullptr, error_json(kTooBigUpload));
  // Exactly the path upload/prepare announced, and only when nothing is there yet.
  const fs::path target = ticket->target;
  common::UniqueFd fd(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return reply(writer, 500, nullptr,
                 error_json("保存附件失败：" + std::string(std::strerror(errno))));
  auto fail = [&](uint16_t status, std::string_view text) {
    fd.reset();
    ::unlink(target.c_str());
    reply(writer, status, nullptr, error_json(text));
  };
  uint64_t total = 0;
  std::string piece;
  for (;;) {
    piece.clear();
    const auto r = body ? body->read(piece) : net::HttpBodyReader::Read::kEnd;
    if (r == net::HttpBodyReader::Read::kEnd) break;
    if (r == net::HttpBodyReader::Read::kTooLarge) return fail(413, kTooBigUpload);
    if (r == net::HttpBodyReader::Read::kFailed) return fail(400, "上传中断");
    total += piece.size();
    if (total > kUploadLimit) return fail(413, kTooBigUpload);
    if (!common::write_all_fd(fd.get(), piece)) return fail(400, "上传中断");
  }
  fd.reset();
  OrderedJson out;
  out["name"] = *ticket->name;
  out["ok"] = true;
  out["path"] = target.string();
  out["size"] = total;
  reply(writer, 200, nullptr, out);
}

}  // namespace palimar::companion

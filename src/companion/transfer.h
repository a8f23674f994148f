#pragma once
// Files between the phone and the desktop: inline inside the encrypted API, or raw with a
// one-time ticket that the encrypted API hands out and that expires after a minute.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "companion/auth.h"
#include "net/http_server.h"

namespace palimar::companion {

inline constexpr size_t kDownloadLimit = 15728640;
inline constexpr size_t kUploadLimit = 20971520;

struct TransferTicket {
  std::string id;
  std::filesystem::path target;
  std::optional<std::string> name;  // set for an upload ticket
  int64_t expires_at = 0;
  // For a download: the file the ticket was issued for, so that a file put in its place
  // (a link, another file) is not what gets sent.
  dev_t device = 0;
  ino_t inode = 0;
};

std::string sanitize_upload_name(std::string_view name);
std::optional<std::string> ticket_from_query(std::string_view target);

// The live tickets, and how many inline transfers hold a whole file in memory now.
class TransferTickets {
 public:
  // None when the table is full.
  std::optional<std::string> issue(TransferTicket ticket);
  // The ticket, once: a taken ticket is gone.
  std::optional<TransferTicket> take(std::string_view id, bool upload);

  enum class Issued { kOk, kFull, kTargetTaken };
  // Fills in the ticket's id and expiry. Two live upload tickets never share a target.
  Issued issue_ticket(TransferTicket& ticket);
  std::atomic<int>& inline_count() { return inline_; }

 private:
  void purge_locked(int64_t now);

  std::mutex mutex_;
  std::map<std::string, TransferTicket, std::less<>> tickets_;
  std::atomic<int> inline_{0};
};

class Companion;

// The JSON routes, answered through send_companion_json with the device.
void serve_file_get(Companion& companion, net::HttpResponseWriter& writer, const DeviceAuth& auth,
                    const Json& body);
void serve_file_prepare(Companion& companion, net::HttpResponseWriter& writer,
                        const DeviceAuth& auth, const Json& body);
void serve_upload(Companion& companion, net::HttpResponseWriter& writer, const DeviceAuth& auth,
                  const Json& body);
void serve_upload_prepare(Companion& companion, net::HttpResponseWriter& writer,
                          const DeviceAuth& auth, const Json& body);
// Whether a phone may have the desktop open this file (an allowed file, never an upload).
bool may_open_file(const std::filesystem::path& path);

// The raw routes, before authentication. The download answers false when it broke off
// the body short of its promised length: the connection must then be closed.
bool serve_file_raw(Companion& companion, const net::IncomingRequest& request,
                    net::HttpResponseWriter& writer);
void serve_upload_raw(Companion& companion, const net::IncomingRequest& request,
                      net::HttpBodyReader* body, net::HttpResponseWriter& writer);

}  // namespace palimar::companion

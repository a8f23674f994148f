#pragma once
// One running program per data directory. The first start holds an exclusive lock on a file
// in the data directory for as long as it runs, listens on a Unix socket and writes that
// socket's path into the lock file; a later start, finding the lock held, hands its
// arguments and working directory to the socket named there and ends. The lock, not the
// socket, decides who runs, so starts with different runtime folders still find each other.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace palimar::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// $XDG_RUNTIME_DIR/palimar.sock, else ~/.ostrand/palimar.sock.
std::filesystem::path single_instance_socket_path();
// The lock file inside a data directory.
std::filesystem::path single_instance_lock_path(const std::filesystem::path& data_dir);

class SingleInstance {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance (answers the listener, which holds `lock_path` locked until
  // it is destroyed), or, when another process holds the lock, delivers `message` to it and
  // answers null. Fails when the holder does not take the message within a few seconds.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& lock_path,
                                                         const std::filesystem::path& socket_path,
                                                         const InstanceMessage& message);

  // Accepts later starts on a thread of its own; only peers of the same user are heard.
  void listen(Handler handler);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::platform

#pragma once
// One running program per user. The first start listens on a Unix socket; a later start
// hands its arguments and working directory to it and ends.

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

class SingleInstance {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance (answers the listener), or, when another instance answers
  // on the socket, delivers `message` to it and answers null.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                         const InstanceMessage& message);

  // Accepts later starts on a thread of its own; only peers of the same user are heard.
  void listen(Handler handler);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace palimar::platform

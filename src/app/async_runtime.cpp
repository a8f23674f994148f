#include "app/async_runtime.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/logs.h"

namespace palimar::app {
namespace {

// A fixed set of named threads over one io_context: asio's own thread pool gives its
// threads no name, and every crash record names its thread.
class NamedPool {
 public:
  NamedPool(size_t threads, const std::string& name) : guard_(boost::asio::make_work_guard(io_)) {
    for (size_t i = 0; i < std::max<size_t>(1, threads); ++i) {
      threads_.emplace_back([this, thread_name = name + "-" + std::to_string(i + 1)] {
        set_thread_name(thread_name);
        run();
      });
    }
  }
  ~NamedPool() { join(); }

  boost::asio::io_context& context() { return io_; }
  void join() {
    guard_.reset();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  // What escapes a task is recorded, and the thread goes on serving the others.
  void run() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        report_internal_failure(std::string("task: ") + e.what());
      } catch (...) {
        report_internal_failure("task: 未知 panic 载荷");
      }
    }
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

}  // namespace

struct AsyncRuntime::Pools {
  explicit Pools(const AsyncRuntimeOptions& o)
      : workers(o.workers, "task"), blocking(o.blocking_threads, "blocking") {}
  NamedPool workers;
  NamedPool blocking;
  std::mutex lanes_mutex;
  // Lanes are few (one per resource, one per project or item the page touched) and
  // small; keeping them keeps each lane's order for the life of the run time.
  std::map<std::string, Strand, std::less<>> lanes;
  bool joined = false;
};

AsyncRuntime::AsyncRuntime(const AsyncRuntimeOptions& options)
    : pools_(std::make_unique<Pools>(options)) {}

AsyncRuntime::~AsyncRuntime() { join(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(pools_->workers.context(), std::move(task));
}

void AsyncRuntime::spawn_blocking(std::function<void()> work) {
  boost::asio::post(pools_->blocking.context(), std::move(work));
}

void AsyncRuntime::spawn_on_lane(const std::string& lane, std::function<void()> work) {
  std::unique_lock lock(pools_->lanes_mutex);
  auto it = pools_->lanes.find(lane);
  if (it == pools_->lanes.end()) {
    it = pools_->lanes.emplace(lane, boost::asio::make_strand(pools_->blocking.context())).first;
  }
  // Posted under the lock, so two callers racing on one lane keep the order they took it in.
  boost::asio::post(it->second, std::move(work));
}

void AsyncRuntime::join() {
  if (pools_->joined) return;
  pools_->joined = true;
  // Workers first: their tasks may still hand work to the blocking pool.
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace palimar::app

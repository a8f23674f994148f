#include "app/async_runtime.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace palimar::app {

struct AsyncRuntime::Pools {
  explicit Pools(const AsyncRuntimeOptions& o)
      : workers(std::max<size_t>(1, o.workers)),
        blocking(std::max<size_t>(1, o.blocking_threads)),
        serial(blocking.get_executor()) {}
  boost::asio::thread_pool workers;
  boost::asio::thread_pool blocking;
  boost::asio::strand<boost::asio::thread_pool::executor_type> serial;
  bool joined = false;
};

AsyncRuntime::AsyncRuntime(const AsyncRuntimeOptions& options)
    : pools_(std::make_unique<Pools>(options)) {}

AsyncRuntime::~AsyncRuntime() { join(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(pools_->workers, std::move(task));
}

void AsyncRuntime::spawn_blocking(std::function<void()> work) {
  boost::asio::post(pools_->blocking, std::move(work));
}

void AsyncRuntime::spawn_serial(std::function<void()> work) {
  boost::asio::post(pools_->serial, std::move(work));
}

void AsyncRuntime::join() {
  if (pools_->joined) return;
  pools_->joined = true;
  // Workers first: their tasks may still hand work to the blocking pool.
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace palimar::app

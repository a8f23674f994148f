#include "inject/contract_writer.h"

#include <algorithm>
#include <cstdio>

namespace palimar::inject {

namespace {

thread_local int t_job_depth = 0;

struct JobScope {
  JobScope() { ++t_job_depth; }
  ~JobScope() { --t_job_depth; }
};

}  // namespace

ContractWriter::ContractWriter(std::shared_ptr<const InjectHost> host) : host_(std::move(host)) {}

ContractWriter::~ContractWriter() { stop(); }

bool ContractWriter::inside_job() { return t_job_depth > 0; }

void ContractWriter::start(FailureReport on_failure) {
  std::lock_guard lock(mutex_);
  if (on_failure) on_failure_ = std::move(on_failure);
  stopped_ = false;
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void ContractWriter::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!thread_.joinable()) return;
    stopping_ = true;
    std::erase_if(queue_, [](const Job& j) { return j.refresh; });
    worker = std::move(thread_);
  }
  wake_.notify_all();
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();  // stop() from inside a job: the loop ends after it
    return;
  }
  worker.join();
}

bool ContractWriter::enqueue(std::function<void()> fn, bool refresh) {
  {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    if (!thread_.joinable()) {
      stopping_ = false;
      thread_ = std::thread([this] { loop(); });
    }
    if (refresh &&
        std::any_of(queue_.begin(), queue_.end(), [](const Job& j) { return j.refresh; }))
      return true;
    queue_.push_back(Job{std::move(fn), refresh});
  }
  wake_.notify_one();
  return true;
}

void ContractWriter::request_refresh(std::function<void()> refresh) {
  (void)enqueue(std::move(refresh), true);
}

void ContractWriter::run_here(const std::function<void()>& fn) {
  std::lock_guard exec(exec_mutex_);
  JobScope scope;
  fn();
}

void ContractWriter::execute(const Job& job) {
  std::lock_guard exec(exec_mutex_);
  JobScope scope;
  std::string failure;
  try {
    job.fn();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // Jobs run for a caller carry their exception back in their future; only a refresh has
  // nobody waiting.
  FailureReport report;
  {
    std::lock_guard lock(mutex_);
    report = on_failure_;
  }
  if (report)
    report(failure);
  else
    std::fprintf(stderr, "contract refresh failed: %s\n", failure.c_str());
}

void ContractWriter::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping with nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    execute(job);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void ContractWriter::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

size_t ContractWriter::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace palimar::inject

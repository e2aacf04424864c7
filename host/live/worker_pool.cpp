/*
 * Runs jobs on at most maxThreads threads, each started on demand. enqueue gives a job to an idle
 * worker, or else starts a new worker, or else queues it. A worker that finishes takes the oldest
 * queued job before it goes idle. One mutex guards everything, and each worker waits on its own
 * condition variable. After shutdown, jobs already handed out or queued still run before the
 * threads are joined.
 */
#include "host/live/worker_pool.h"

#include <system_error>
#include <utility>

namespace host::live {

// A limit of 0 is raised to 1.
WorkerPool::WorkerPool(size_t maxThreads) : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutdown_) return;
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->job = std::move(job);
    w->wake.notify_one();
    return;
  }
  if (workers_.size() < maxThreads_) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& w = *workers_.back();
    try {
      // The worker takes the lock, held here, before it looks for its job.
      w.thread = std::thread([this, &w] { run(w); });
      w.job = std::move(job);
      return;
    } catch (const std::system_error&) {
      workers_.pop_back();  // no thread to be had now: the job waits for a busy worker
    }
  }
  waiting_.push_back(std::move(job));
}

void WorkerPool::run(Worker& w) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    w.wake.wait(lock, [&] { return w.job || shutdown_; });
    if (!w.job) break;
    std::function<void()> job = std::move(w.job);
    w.job = nullptr;
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes before the worker waits
    lock.lock();
    if (!waiting_.empty()) {
      w.job = std::move(waiting_.front());
      waiting_.pop_front();
      continue;
    }
    idle_.push_back(&w);
    if (idle_.size() == workers_.size()) allIdle_.notify_all();
  }
}

void WorkerPool::shutdown() {
  std::vector<Worker*> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    for (auto& w : workers_) {
      all.push_back(w.get());
      w->wake.notify_one();
    }
  }
  for (Worker* w : all) w->thread.join();
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void WorkerPool::waitIdle() const {
  std::unique_lock<std::mutex> lock(mutex_);
  allIdle_.wait(lock, [&] { return idle_.size() == workers_.size() && waiting_.empty(); });
}

}  // namespace host::live

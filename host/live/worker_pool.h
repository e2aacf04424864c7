// The HTTP server's connection workers. A thread serves one connection at a
// time; a connection goes to the worker that became idle last, and a new
// thread is made only when none is idle (up to a limit, beyond which
// connections wait their turn). So the threads that ever ran, with their
// stacks and heap caches, are as many as the most connections served at
// once, however many viewers come and go. (cpp-httplib's own pool wakes its
// threads in turn: with viewers coming and going, one after another of its
// threads is woken, and each adds its stack and heap cache to the process.)
#pragma once
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host::live {

class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(size_t maxThreads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Runs what was queued, then ends and joins every worker.
  void shutdown() override;

  // Threads made so far.
  size_t threads() const;
  // Waits until no job runs or waits.
  void waitIdle() const;

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> job;
  };
  void run(Worker& w);

  const size_t maxThreads_;
  mutable std::mutex mutex_;
  mutable std::condition_variable allIdle_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;                 // the last to become idle at the back
  std::deque<std::function<void()>> waiting_;  // every worker busy at the limit
  bool shutdown_ = false;
};

}  // namespace host::live

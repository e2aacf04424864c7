#include "fx/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Callback = void (*)(char*);

struct LogState {
  std::atomic<Callback> callback{nullptr};
  std::atomic<std::thread::id> renderThread{};  // default id: no render thread yet
  std::atomic<bool> pending{false};
  std::mutex mutex;
  std::vector<std::string> queue;  // guarded by mutex
};

LogState& state() {
  // Lives from the first use (at the latest the library's own set-up) until
  // the library unloads. A running analysis worker pins the library, so no
  // thread can write a line after it is gone.
  static LogState s;
  return s;
}

void deliver(char* text) {
  if (Callback cb = state().callback.load()) cb(text);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SetLogCallback(void (*callback)(char* line)) { state().callback.store(callback); }

namespace fx {

void log(const char* format, ...) {
  char line[kLogLineMax + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;

  LogState& s = state();
  if (s.renderThread.load() == std::this_thread::get_id()) {
    deliver(line);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (static_cast<int>(s.queue.size()) < kLogQueueMax) s.queue.emplace_back(line);
    s.pending.exchange(true);
  } catch (...) {
    // A line that cannot be queued is lost; the caller never sees it.
  }
}

void flushLog() {
  LogState& s = state();
  s.renderThread.exchange(std::this_thread::get_id());
  if (!s.pending.load()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    lines.swap(s.queue);
    s.pending.store(false);
  }
  for (std::string& line : lines) deliver(line.data());
}

}  // namespace fx

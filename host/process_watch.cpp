// The platform-independent half of host/process_watch.h.
#include "host/process_watch.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace host {

bool anyThreadNamed(const std::string& name) {
  std::vector<ThreadEntry> now;
  // Both listings clear `now` first, so a listing that fails gives false.
  listThreads(now);
  for (const ThreadEntry& t : now)
    if (t.name == name) return true;
  return false;
}

std::string describeThreads(const std::vector<ThreadEntry>& threads, size_t max) {
  std::string out;
  for (size_t i = 0; i < threads.size() && i < max; ++i) {
    const ThreadEntry& t = threads[i];
    // A separator goes before every entry but the first. E.g. threads {1 "a"}, {2 ""}, {3 "c"}
    // with max 2 give "\"a\" (thread 1), thread 2, ...".
    out += i ? ", " : "";
    out += t.name.empty() ? "thread " + std::to_string(t.id)
                          : "\"" + t.name + "\" (thread " + std::to_string(t.id) + ")";
  }
  if (threads.size() > max) out += ", ...";
  return out;
}

ThreadSnapshot::ThreadSnapshot() {
  std::vector<ThreadEntry> now;
  known_ = listThreads(now);
  for (const ThreadEntry& t : now) before_.push_back(t.id);
  // Sorted so that startedSince can look up each id with a binary search.
  std::sort(before_.begin(), before_.end());
}

std::vector<ThreadEntry> ThreadSnapshot::startedSince(const Filter& counts) const {
  std::vector<ThreadEntry> now, added;
  // A failed snapshot or listing reports no new threads rather than every thread.
  if (!known_ || !listThreads(now)) return added;
  for (const ThreadEntry& t : now)
    if (!std::binary_search(before_.begin(), before_.end(), t.id) && counts(t)) added.push_back(t);
  return added;
}

std::vector<ThreadEntry> ThreadSnapshot::leftAfterExit(const Filter& counts, double patienceSeconds) const {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(patienceSeconds);
  std::vector<ThreadEntry> left = startedSince(counts);
  // Polls every 2 ms until no counted thread is left or the deadline passes; an empty first answer
  // returns at once.
  while (!left.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    left = startedSince(counts);
  }
  return left;
}

}  // namespace host

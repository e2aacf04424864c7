// What a host reads about its own process while it checks a plugin: which
// threads run (by kernel id and name), memory in use. Threads are told apart
// by identity: a thread that started after a snapshot and is still listed is
// new, whatever else the process started or ended meanwhile.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct ThreadEntry {
  uint64_t id = 0;
  std::string name;  // empty where the platform keeps no names
};

// The process's threads; false where they cannot be listed.
bool listThreads(std::vector<ThreadEntry>& out);
bool anyThreadNamed(const std::string& name);
// The calling thread's name ("" where the platform keeps none).
std::string currentThreadName();
// Threads a GL driver may start at any time (Mesa's shader cache "disk$N"):
// never counted as a plugin's.
bool isDriverThread(const std::string& name);
// "\"name\" (thread 12), ..." for the first `max` entries.
std::string describeThreads(const std::vector<ThreadEntry>& threads, size_t max = 5);

// The threads running at one moment, to ask later which were started since.
class ThreadSnapshot {
 public:
  using Filter = std::function<bool(const ThreadEntry&)>;
  ThreadSnapshot();  // taken now
  bool known() const { return known_; }
  // Threads started since the snapshot, still listed and passing `counts`.
  std::vector<ThreadEntry> startedSince(const Filter& counts) const;
  // The same once threads that were joined have left the kernel's list: a
  // joined thread leaves it a moment after its join returns, one left running
  // stays for good. Looks again until none is left; the patience only bounds
  // how long a real fault takes to report.
  std::vector<ThreadEntry> leftAfterExit(const Filter& counts, double patienceSeconds = 20.0) const;

 private:
  std::vector<uint64_t> before_;  // sorted
  bool known_ = false;
};

double residentKB();  // < 0 where unknown
double heapKB();      // < 0 where unknown

// Least-squares slope of s[i].*y over s[i].*x (growth per step of x).
template <class S>
double slope(const std::vector<S>& s, double S::*x, double S::*y) {
  double n = double(s.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const S& p : s) {
    sx += p.*x;
    sy += p.*y;
    sxx += p.*x * p.*x;
    sxy += p.*x * p.*y;
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace host

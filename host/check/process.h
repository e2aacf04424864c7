// What the life-cycle check reads about its own process: threads, memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fxcheck {

struct ThreadEntry {
  uint64_t id = 0;
  std::string name;  // empty where the platform keeps no names
};
// The process's threads; false where they cannot be listed.
bool listThreads(std::vector<ThreadEntry>& out);
// Threads a GL driver may start at any time (Mesa's shader cache "disk$N"):
// never counted as a plugin's.
bool isDriverThread(const std::string& name);

double residentKB();  // < 0 where unknown
double heapKB();      // < 0 where unknown

}  // namespace fxcheck

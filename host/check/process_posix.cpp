/*
 * Reads this process's threads and memory from Linux /proc and glibc. Each directory under
 * /proc/self/task is one thread, and its comm file holds the thread's name. Resident memory comes
 * from statm and heap use from mallinfo2.
 */
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/check/process.h"

namespace fxcheck {

bool listThreads(std::vector<ThreadEntry>& out) {
  out.clear();
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    // Skips the . and .. entries.
    if (e->d_name[0] == '.') continue;
    ThreadEntry t;
    t.id = std::strtoull(e->d_name, nullptr, 10);
    const std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
    if (FILE* f = std::fopen(comm.c_str(), "r")) {
      char name[64] = {};
      if (std::fgets(name, sizeof name, f)) t.name = name;
      std::fclose(f);
      while (!t.name.empty() && (t.name.back() == '\n' || t.name.back() == '\r')) t.name.pop_back();
    }
    out.push_back(t);
  }
  closedir(d);
  return true;
}

bool isDriverThread(const std::string& name) { return name.compare(0, 5, "disk$") == 0; }

double residentKB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  // statm's second field counts resident pages: 1000 pages of 4096 bytes give 4000 KB.
  return resident < 0 ? -1 : double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double heapKB() {
  struct mallinfo2 m = mallinfo2();
  // Bytes in use in the heap plus mmapped blocks; this function never returns the negative
  // "unknown" value.
  return double(m.uordblks + m.hblkhd) / 1024.0;
}

}  // namespace fxcheck

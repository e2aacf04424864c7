// Threads from /proc/self/task, memory from /proc/self/statm and malloc.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/process_watch.h"

namespace host {

namespace {

std::string readName(const std::string& commFile) {
  std::string name;
  if (FILE* f = std::fopen(commFile.c_str(), "r")) {
    // A file that cannot be opened or read leaves the name empty.
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) name = buf;
    std::fclose(f);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

bool listThreads(std::vector<ThreadEntry>& out) {
  out.clear();
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    // Skips "." and ".."; every other entry is a thread.
    if (e->d_name[0] == '.') continue;
    ThreadEntry t;
    // The directory name is the thread's decimal id.
    t.id = std::strtoull(e->d_name, nullptr, 10);
    t.name = readName(std::string("/proc/self/task/") + e->d_name + "/comm");
    out.push_back(t);
  }
  closedir(d);
  return true;
}

// /proc/thread-self names the calling thread, not the process.
std::string currentThreadName() { return readName("/proc/thread-self/comm"); }

bool isDriverThread(const std::string& name) { return name.compare(0, 5, "disk$") == 0; }

double residentKB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  // The second field is resident pages. E.g. 1000 pages of 4096 bytes give 4000 KB.
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double heapKB() {
  struct mallinfo2 m = mallinfo2();
  // Bytes in use from the arenas plus those in mmapped blocks.
  return double(m.uordblks + m.hblkhd) / 1024.0;
}

}  // namespace host

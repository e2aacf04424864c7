#include "tests/support/thread_checks.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fxcheck {

namespace {

std::string nameOf(const std::string& taskDir) {
  std::ifstream f(taskDir + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

}  // namespace

std::vector<ThreadInfo> listThreads() {
  std::vector<ThreadInfo> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ThreadInfo t;
      t.id = std::atoi(e->d_name);
      t.name = nameOf(std::string("/proc/self/task/") + e->d_name);
      out.push_back(t);
    }
    closedir(d);
  }
  return out;
}

bool anyThreadNamed(const std::string& name) {
  for (const ThreadInfo& t : listThreads())
    if (t.name == name) return true;
  return false;
}

ThreadWatch::ThreadWatch(std::string ours)
    : ours_(std::move(ours)), creatorName_(nameOf("/proc/thread-self")) {
  for (const ThreadInfo& t : listThreads()) before_.push_back(t.id);
  std::sort(before_.begin(), before_.end());
}

bool ThreadWatch::mustEnd(const ThreadInfo& t) const {
  if (std::binary_search(before_.begin(), before_.end(), t.id)) return false;
  return t.name == ours_ || t.name == creatorName_;
}

std::string ThreadWatch::leftRunning() const {
  std::string out;
  for (const ThreadInfo& t : listThreads())
    if (mustEnd(t)) out += (out.empty() ? "" : ", ") + std::to_string(t.id) + " " + t.name;
  return out;
}

std::string ThreadWatch::leftRunningAfterExit(double patienceSeconds) const {
  // A joined thread leaves the list a moment after its join returns; a
  // thread left running stays for good. The patience only bounds how long a
  // real fault takes to report; a clean run returns at the first look that
  // finds nothing.
  const long steps = long(patienceSeconds * 1000.0);
  std::string left = leftRunning();
  for (long i = 0; i < steps && !left.empty(); ++i) {
    usleep(1000);
    left = leftRunning();
  }
  return left;
}

std::vector<ThreadInfo> ThreadWatch::driverThreads() const {
  std::vector<ThreadInfo> out;
  for (const ThreadInfo& t : listThreads())
    if (!std::binary_search(before_.begin(), before_.end(), t.id) && !mustEnd(t)) out.push_back(t);
  return out;
}

}  // namespace fxcheck

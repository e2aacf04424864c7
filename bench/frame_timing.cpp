/*
 * Reads the clocks the GL benchmarks compare and turns them into per-frame figures. CpuWatch::now
 * samples wall time, the process's CPU and each llvmpipe thread's CPU from /proc. perFrame divides
 * the difference of two samples by a frame count. interleave runs each Side's round in alternating
 * order and keeps one PerFrame per side and round; SideFigures::median and medianRatio reduce
 * these, and printTable and printAim print them.
 */
#include "bench/frame_timing.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

namespace {

// An unreadable file or an empty first line gives an empty string, which the callers parse as
// zero.
std::string readFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// User + system CPU of the whole process from /proc/PID/stat, ms (clock ticks).
double processStatMs(const std::string& dir) {
  const std::string text = readFirstLine(dir + "/stat");
  // The command name in parentheses may itself contain spaces or ')', so fields are found after
  // the last ')'. paren + 2 skips ") " and lands on field 3.
  const size_t paren = text.rfind(')');
  // No parenthesis, as when the file could not be read, reads as 0 ms.
  if (paren == std::string::npos) return 0;
  std::istringstream in(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields are counted from 3, so i reaches utime at 14 and stime at 15, in clock ticks.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Ticks become ms, for example 250 ticks at 100 per second give 2500 ms.
  return 1000.0 * double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

template <typename F>
void forEachThread(const std::string& dir, F&& f) {
  DIR* d = opendir((dir + "/task").c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..".
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/task/" + e->d_name;
    // The task directory's name is the thread id, and comm is the thread's name.
    f(std::atol(e->d_name), task, readFirstLine(task + "/comm"));
  }
  closedir(d);
}

}  // namespace

// rfind at position 0 is a prefix test: "llvmpipe-3" matches, "gallium-llvmpipe" does not.
bool isDriverThread(const std::string& name) { return name.rfind("llvmpipe-", 0) == 0; }

// pid 0 reads this process through /proc/self.
CpuWatch::CpuWatch(pid_t pid) : pid_(pid), dir_(pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid)) {}

CpuNow CpuWatch::now() const {
  CpuNow n;
  n.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // For this process the CPU clock has nanosecond resolution; another process can only be read
  // from stat in clock ticks.
  if (pid_ == 0) {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    n.processMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  } else {
    n.processMs = processStatMs(dir_);
  }
  // schedstat: nanoseconds on a CPU, exact where stat counts clock ticks.
  forEachThread(dir_, [&](long tid, const std::string& task, const std::string& name) {
    if (!isDriverThread(name)) return;
    // The first field of schedstat is the thread's time on a CPU in ns; dividing by 1e6 gives ms.
    n.driverThreadMs[tid] = std::strtod(readFirstLine(task + "/schedstat").c_str(), nullptr) / 1e6;
  });
  return n;
}

std::string CpuWatch::driverThreadNames() const {
  std::vector<std::string> names;
  forEachThread(dir_, [&](long, const std::string&, const std::string& name) {
    if (isDriverThread(name)) names.push_back(name);
  });
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
  return all;
}

PerFrame perFrame(const CpuNow& a, const CpuNow& b, double frames) {
  PerFrame f;
  // A frame count of zero or less gives all-zero figures instead of a division by zero.
  if (frames <= 0) return f;
  f.wallMs = (b.wallMs - a.wallMs) / frames;
  f.processMs = (b.processMs - a.processMs) / frames;
  double driver = 0;
  // Only threads present at b are summed. One that began after a counts from 0; one that ended
  // before b is missing and its time lost.
  for (const auto& [tid, ms] : b.driverThreadMs) {
    const auto before = a.driverThreadMs.find(tid);
    driver += ms - (before == a.driverThreadMs.end() ? 0.0 : before->second);
  }
  f.driverMs = driver / frames;
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // An even count averages the middle two: {1, 2, 3, 4} gives 2.5; an empty vector gives 0.
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

PerFrame SideFigures::median() const {
  std::vector<double> w, p, d;
  for (const PerFrame& f : rounds) {
    w.push_back(f.wallMs);
    p.push_back(f.processMs);
    d.push_back(f.driverMs);
  }
  return {bench::median(w), bench::median(p), bench::median(d)};
}

std::vector<SideFigures> interleave(std::vector<Side>& sides, int rounds) {
  std::vector<SideFigures> out(sides.size());
  for (size_t s = 0; s < sides.size(); ++s) out[s].name = sides[s].name;
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < sides.size(); ++k) {
      // Odd rounds run the sides backwards: with three sides, round 0 visits 0, 1, 2 and round 1
      // visits 2, 1, 0.
      const size_t s = r % 2 ? sides.size() - 1 - k : k;
      PerFrame f;
      // The first failing round discards every figure gathered so far.
      if (!sides[s].round(f)) return {};
      out[s].rounds.push_back(f);
    }
  return out;
}

PerFrame medianRatio(const SideFigures& side, const SideFigures& reference) {
  std::vector<double> w, p, d;
  // Rounds are paired by index, so each ratio compares sides measured in the same round; extra
  // rounds of the longer side are ignored.
  for (size_t r = 0; r < side.rounds.size() && r < reference.rounds.size(); ++r) {
    const PerFrame& a = side.rounds[r];
    const PerFrame& b = reference.rounds[r];
    // A zero reference figure drops that round for that metric only. A metric with no rounds left
    // gets a median of 0.
    if (b.wallMs > 0) w.push_back(a.wallMs / b.wallMs);
    if (b.processMs > 0) p.push_back(a.processMs / b.processMs);
    if (b.driverMs > 0) d.push_back(a.driverMs / b.driverMs);
  }
  return {median(w), median(p), median(d)};
}

void printTable(const std::vector<SideFigures>& sides, size_t reference) {
  if (sides.empty()) return;
  std::printf("%-30s %22s %22s %22s\n", "per finished frame (medians)", "wall ms", "driver CPU ms",
              "process CPU ms");
  for (const SideFigures& s : sides) {
    const PerFrame m = s.median();
    // The reference row compared with itself shows 1.00x.
    const PerFrame q = medianRatio(s, sides[reference]);
    // snprintf cuts any text longer than 31 characters.
    char w[32], d[32], p[32];
    std::snprintf(w, sizeof w, "%.2f (%.2fx)", m.wallMs, q.wallMs);
    std::snprintf(d, sizeof d, "%.2f (%.2fx)", m.driverMs, q.driverMs);
    std::snprintf(p, sizeof p, "%.2f (%.2fx)", m.processMs, q.processMs);
    std::printf("%-30s %22s %22s %22s\n", s.name.c_str(), w, d, p);
  }
  std::printf("(x: median over %zu interleaved rounds of the ratio to \"%s\" in the same round)\n",
              sides[reference].rounds.size(), sides[reference].name.c_str());
}

void printAim(const std::string& what, const PerFrame& ratio, double limit) {
  // "met" is judged on the driver CPU ratio alone; the wall and process ratios are only printed.
  std::printf("aim: %s <= %.3gx: %.2fx by driver CPU (%s), %.2fx by wall clock, %.2fx by process CPU\n", what.c_str(),
              limit, ratio.driverMs, ratio.driverMs <= limit ? "met" : "not met", ratio.wallMs, ratio.processMs);
}

void printMachine(const std::string& renderer, const CpuWatch& watch) {
  double load[3] = {0, 0, 0};
  // On failure the three loads print as -1.0.
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  const std::string threads = watch.driverThreadNames();
  std::printf("renderer: %s; %u cores, load average %.1f %.1f %.1f\n", renderer.c_str(),
              std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  std::printf("driver threads: %s\n", threads.empty() ? "none found (driver CPU reads 0: not llvmpipe)" : threads.c_str());
}

bool measureFrames(const CpuWatch& watch, int frames, const std::function<bool()>& frame, PerFrame& out) {
  const CpuNow a = watch.now();
  for (int i = 0; i < frames; ++i)
    if (!frame()) return false;
  // The frame count is passed as a double; measureFrames stops at the first frame that returns
  // false and leaves out untouched.
  out = perFrame(a, watch.now(), frames);
  return true;
}

}  // namespace bench

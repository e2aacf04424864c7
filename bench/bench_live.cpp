// fxhost live under watch: the render loop's frames per second with 0, 1, 4
// and 16 viewers of the MJPEG stream, the process's CPU per viewer, the JPEG
// encoding time of one frame, and the resident memory over a long run with
// viewers coming and going. fxhost runs as its own process (so that its CPU
// and memory are its own) with the loop unpaced (--fps 240); viewers are
// loopback HTTP clients in this process, reading as fast as frames come.
//
//   bench_live FXHOST PLUGIN [--in SOURCE] [--size WxH] [--seconds S]
//              [--rounds N] [--rss-frames N]
//
// The viewer counts are measured in interleaved rounds and the medians
// shown, so that other work on the machine weighs on all of them alike.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/frame_timing.h"
#include "cli/cli.h"

#include "host/frame_renderer.h"
#include "host/live/encode.h"
#include "host/live/sources.h"
#include "media/clip_reader.h"
#include "media/image_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The fxhost live process: its address, CPU seconds and resident memory.
class Host {
 public:
  bool start(const std::vector<std::string>& args, std::string& error) {
    char tmpl[] = "/tmp/bench-live-XXXXXX";
    if (!mkdtemp(tmpl)) return (error = "no temporary folder", false);
    dir_ = tmpl;
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--record-dir", dir_});
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string out = dir_ + "/stdout.txt", err = dir_ + "/stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return (error = "cannot start " + a[0], false);
    for (double limit = now() + 120; now() < limit;) {
      std::ifstream f(out);
      std::string line;
      while (std::getline(f, line)) {
        const size_t at = line.find("http://127.0.0.1:");
        if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 17);
      }
      if (port_ > 0) return true;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        std::ifstream e(err);
        std::stringstream ss;
        ss << e.rdbuf();
        return (error = "fxhost stopped: " + ss.str(), false);
      }
      sleepSeconds(0.1);
    }
    return (error = "fxhost printed no address", false);
  }
  ~Host() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  json state() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto r = c.Get("/api/state");
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
  }
  long long frame() const {
    const json s = state();
    return s.is_object() ? s["frame"].get<long long>() : -1;
  }
  // User + system CPU seconds of the whole process.
  double cpuSeconds() const { return bench::CpuWatch(pid_).now().processMs / 1000.0; }
  long rssKb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// A viewer of the stream on its own thread, counting the JPEG parts it gets.
class Viewer {
 public:
  Viewer(int port, long long keepFor = -1) {
    thread_ = std::thread([this, port, keepFor] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      std::string tail;
      c.Get("/stream.mjpg", [&](const char* data, size_t n) {
        tail.append(data, n);
        for (size_t at; (at = tail.find("--fxframe")) != std::string::npos;) {
          ++frames_;
          tail.erase(0, at + 9);
        }
        if (tail.size() > 16) tail.erase(0, tail.size() - 16);
        return !stop_.load() && (keepFor < 0 || frames_.load() < keepFor);
      });
      done_ = true;
    });
  }
  ~Viewer() {
    stop_ = true;
    thread_.join();
  }
  long long frames() const { return frames_.load(); }
  bool done() const { return done_.load(); }

 private:
  std::atomic<long long> frames_{0};
  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;
};

struct Sample {
  double fps = 0, cpu = 0, viewerFps = 0;
  double driverMsPerFrame = 0;  // the GL driver's threads, per loop frame
};

Sample measure(Host& host, int viewers, double seconds) {
  std::vector<std::unique_ptr<Viewer>> v;
  for (int i = 0; i < viewers; ++i) v.push_back(std::make_unique<Viewer>(host.port()));
  // Every viewer under way before the clock starts.
  for (double limit = now() + 60; now() < limit;) {
    bool all = true;
    for (auto& x : v) all = all && x->frames() >= 2;
    if (all) break;
    sleepSeconds(0.05);
  }
  long long got0 = 0, got1 = 0;
  for (auto& x : v) got0 += x->frames();
  const bench::CpuWatch watch(host.pid());
  const double t0 = now(), c0 = host.cpuSeconds();
  const long long f0 = host.frame();
  const bench::CpuNow d0 = watch.now();
  sleepSeconds(seconds);
  const bench::CpuNow d1 = watch.now();
  const long long f1 = host.frame();
  const double t1 = now(), c1 = host.cpuSeconds();
  for (auto& x : v) got1 += x->frames();
  Sample s;
  s.fps = double(f1 - f0) / (t1 - t0);
  s.cpu = (c1 - c0) / (t1 - t0);
  s.viewerFps = viewers ? double(got1 - got0) / viewers / (t1 - t0) : 0;
  s.driverMsPerFrame = f1 > f0 ? bench::perFrame(d0, d1, double(f1 - f0)).driverMs : 0;
  return s;
}

// The JPEG encoding of one output frame, in this thread's CPU time (so that
// the figure does not depend on what else runs): the picture or the clip's
// first frame (a pattern for anything else), framed as the output.
void jpegFigures(const std::string& picture, int width, int height) {
  fx::Image pic;
  std::string error;
  if (!picture.empty() && !fx::loadImage(picture, pic, error)) {
    // A clip: its first frame.
    media::ClipReader reader;
    media::ClipFrame frame;
    if (reader.open(picture, error)) {
      reader.setOutputSize(width, height);
      if (reader.next(frame, error) == media::ClipReader::Status::Frame) pic = std::move(frame.image);
    }
  }
  if (pic.empty()) {
    pic.width = width;
    pic.height = height;
    pic.rgba.assign(size_t(width) * height * 4, 255);
    for (size_t i = 0; i < pic.rgba.size(); ++i) pic.rgba[i] = uint8_t((i * 7919u) >> 5);
  }
  const fx::Image framed = fx::fitPicture(pic, width, height, fx::Fit::Letterbox);
  const std::vector<uint8_t> px = host::premultiplyFlipped(framed, width * 4);
  std::vector<uint8_t> rgb;
  std::string out;
  std::vector<double> cpuMs;
  for (int i = 0; i < 30; ++i) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    if (!host::live::encodeJpeg(px.data(), width, height, 80, rgb, out, error)) {
      std::printf("JPEG encoding failed: %s\n", error.c_str());
      return;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpuMs.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
  }
  std::printf("JPEG encoding of a %dx%d frame: %.2f ms CPU (median of 30), %zu KB\n", width, height, median(cpuMs),
              out.size() / 1024);
}

// The loop with 0, 1, 4 and 16 viewers, in interleaved rounds; medians.
void viewerTable(Host& host, const std::string& plugin, const std::string& size, int rounds, double seconds) {
  const int counts[] = {0, 1, 4, 16};
  std::vector<Sample> samples[4];
  for (int r = 0; r < rounds; ++r)
    for (int c = 0; c < 4; ++c) samples[c].push_back(measure(host, counts[c], seconds));

  std::printf("\n%s at %s, loop unpaced, %d rounds of %.0f s (medians)\n", plugin.c_str(), size.c_str(), rounds,
              seconds);
  // The loop's rate on a machine others share follows their load as much as
  // ours; the CPU the process spends per loop frame does not, and its ratio
  // is what the rate would be where fxhost has the cores to itself.
  std::printf("viewers  loop fps  of 0 viewers  process CPU (cores)  CPU per viewer  viewer frames/s  "
              "CPU ms per loop frame  driver CPU ms per loop frame  fps when CPU-bound, of 0 viewers\n");
  double fps0 = 0, cpu0 = 0, perFrame0 = 0;
  for (int c = 0; c < 4; ++c) {
    std::vector<double> fps, cpu, vf, perFrame, driver;
    for (const Sample& s : samples[c]) {
      driver.push_back(s.driverMsPerFrame);
      fps.push_back(s.fps);
      cpu.push_back(s.cpu);
      vf.push_back(s.viewerFps);
      perFrame.push_back(s.fps > 0 ? 1000.0 * s.cpu / s.fps : 0);
    }
    const double f = median(fps), u = median(cpu), pf = median(perFrame);
    if (c == 0) {
      fps0 = f;
      cpu0 = u;
      perFrame0 = pf;
    }
    char perViewer[32] = "-";
    if (counts[c] > 0) std::snprintf(perViewer, sizeof perViewer, "%.3f", (u - cpu0) / counts[c]);
    std::printf("%7d  %8.1f  %11.0f%%  %19.2f  %14s  %15.1f  %21.1f  %28.1f  %.0f%%\n", counts[c], f,
                fps0 > 0 ? 100.0 * f / fps0 : 0.0, u, perViewer, median(vf), pf, median(driver),
                pf > 0 ? 100.0 * perFrame0 / pf : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string fxhost, plugin, input, size = "1280x720";
  double seconds = 4;
  int rounds = 3;
  long long rssFrames = 10000;
  CLI::App app{"", "bench_live"};
  app.add_option("FXHOST", fxhost)->required();
  app.add_option("PLUGIN", plugin)->required();
  app.add_option("--in", input);
  app.add_option("--size", size)->transform(cli::size(1, 16384));
  app.add_option("--seconds", seconds)
      ->transform(cli::number([](double s) { return s > 0 && s <= 3600; }, "seconds above 0"));
  app.add_option("--rounds", rounds)->transform(cli::count(0, 1000, "a number of rounds from 0 to 1000"));
  app.add_option("--rss-frames", rssFrames)->transform(cli::count(0, 1000000000, "a frame count from 0 to 10^9"));
  if (const int status = cli::parse(app, argc, argv,
                                    "usage: bench_live FXHOST PLUGIN [--in SOURCE] [--size WxH] [--seconds S] "
                                    "[--rounds N] [--rss-frames N]\n"
                                    "  fxhost live's loop rate with 0, 1, 4 and 16 stream viewers, CPU per viewer and "
                                    "memory over a long run.\n");
      status != cli::kGoOn)
    return status;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, in a long run
  int width = 0, height = 0;
  cli::splitSize(size, width, height);

  jpegFigures(host::live::isDeviceInput(input) ? std::string() : input, width, height);

  std::vector<std::string> args = {fxhost, "live", plugin, "--port", "0", "--size", size, "--fps", "240"};
  if (!input.empty()) args.insert(args.end(), {"--in", input});
  Host host;
  std::string error;
  if (!host.start(args, error)) {
    std::fprintf(stderr, "bench_live: %s\n", error.c_str());
    return 1;
  }
  // Warm up: the first frames compile shaders and fill caches.
  for (double limit = now() + 120; now() < limit && host.frame() < 30;) sleepSeconds(0.1);

  if (rounds > 0) viewerTable(host, plugin, size, rounds, seconds);

  if (rssFrames > 0) {
    // Viewers coming and going: two that stay, and a stream of short ones.
    std::printf("\nresident memory over %lld frames with viewers coming and going\n", rssFrames);
    std::atomic<bool> stop{false};
    std::atomic<long long> visits{0};
    std::thread churn([&] {
      while (!stop.load()) {
        std::vector<std::unique_ptr<Viewer>> brief;
        for (int i = 0; i < 3; ++i) brief.push_back(std::make_unique<Viewer>(host.port(), 3));
        for (double limit = now() + 30; now() < limit && !stop.load();) {
          bool all = true;
          for (auto& b : brief) all = all && b->done();
          if (all) break;
          sleepSeconds(0.02);
        }
        visits += 3;
        brief.clear();
      }
    });
    Viewer a(host.port()), b(host.port());
    const long long start = host.frame();
    std::vector<std::pair<double, double>> points;  // (frames since start, RSS KB)
    long rssStart = host.rssKb(), rssMiddle = -1, rssEnd = -1;
    points.push_back({0, double(rssStart)});
    for (;;) {
      sleepSeconds(1);
      const long long f = host.frame() - start;
      const long rss = host.rssKb();
      if (f < 0 || rss < 0) break;
      points.push_back({double(f), double(rss)});
      if (rssMiddle < 0 && f >= rssFrames / 2) rssMiddle = rss;
      if (f >= rssFrames) {
        rssEnd = rss;
        break;
      }
    }
    stop = true;
    churn.join();
    // Least-squares slope of RSS over frames, over the whole run and over its
    // second half (after the first visits have touched every worker thread).
    auto slope = [&](double fromFrame) {
      double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
      for (auto [x, y] : points) {
        if (x < fromFrame) continue;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n += 1;
      }
      return n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
    };
    std::printf("RSS by tenths of the run (KB):");
    for (int tenth = 0; tenth <= 10; ++tenth) {
      const double at = double(rssFrames) * tenth / 10;
      auto it = std::lower_bound(points.begin(), points.end(), std::make_pair(at, 0.0));
      if (it == points.end()) --it;
      std::printf(" %.0f", it->second);
    }
    std::printf("\nRSS at start %ld KB, middle %ld KB, end %ld KB; slope %.2f KB per 1000 frames over the run, "
                "%.2f over its second half (%zu samples, %lld short viewers came and went)\n",
                rssStart, rssMiddle, rssEnd, slope(0) * 1000, slope(double(rssFrames) / 2) * 1000, points.size(),
                visits.load());
  }
  return 0;
}

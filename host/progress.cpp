/*
 * Shows a render's progress on stderr and turns the first SIGINT into a flag that renders poll.
 * Progress counts frames, redraws one terminal line at most every 250 ms and prints the summary
 * line at finish. StopOnInterrupt installs its handler for its lifetime and puts back the previous
 * one when destroyed.
 */
#include "host/progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace host {

namespace {

void formatTime(char* buf, size_t n, double seconds) {
  // Rounded to whole seconds. E.g. 125.6 s gives "2:06"; zero or negative gives "0:00".
  long s = seconds > 0 ? long(seconds + 0.5) : 0;
  std::snprintf(buf, n, "%ld:%02ld", s / 60, s % 60);
}

volatile sig_atomic_t stopRequested = 0;
struct sigaction previous;

void onInterrupt(int) {
  // A flag already set means that this is the second SIGINT.
  if (stopRequested) {
    // The second Ctrl-C: stop now, as the default action would.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
  stopRequested = 1;
}

}  // namespace

Progress::Progress(int64_t total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

double Progress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::frameDone() {
  ++done_;
  if (!terminal_) return;
  Clock::time_point now = Clock::now();
  // lastDraw_ starts at the clock's epoch, so the first frame draws.
  if (now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  draw(false, "");
}

void Progress::draw(bool final, const char* note) {
  const double t = elapsed();
  const double fps = t > 0 ? double(done_) / t : 0;
  char el[32], eta[32] = "?";
  formatTime(el, sizeof el, t);
  // An ETA only with a known total and a nonzero rate; otherwise it stays "?".
  if (total_ > 0 && fps > 0) formatTime(eta, sizeof eta, double(total_ - done_) / fps);
  char count[64];
  if (total_ > 0)
    std::snprintf(count, sizeof count, "%lld/%lld", (long long)done_, (long long)total_);
  else
    std::snprintf(count, sizeof count, "%lld", (long long)done_);
  if (final)
    std::fprintf(stderr, "%sfxhost: %s frames in %s, %.1f frames/s%s\n", terminal_ ? "\r\033[K" : "", count, el, fps,
                 note);
  else
    std::fprintf(stderr, "\r\033[Kframes %s  %.1f frames/s  elapsed %s  ETA %s", count, fps, el, eta);
  std::fflush(stderr);
}

void Progress::finish(const char* note) { draw(true, note); }

StopOnInterrupt::StopOnInterrupt() {
  // Cleared so that a flag left from an earlier scope does not stop a new render.
  stopRequested = 0;
  struct sigaction sa {};
  sa.sa_handler = &onInterrupt;
  sigemptyset(&sa.sa_mask);
  // The previous action is kept so that the destructor can restore it.
  sigaction(SIGINT, &sa, &previous);
}

StopOnInterrupt::~StopOnInterrupt() { sigaction(SIGINT, &previous, nullptr); }

bool StopOnInterrupt::requested() { return stopRequested != 0; }

}  // namespace host

// The progress of a long render on stderr: a line rewritten in place when
// stderr is a terminal, one summary line at the end otherwise.
#pragma once
#include <chrono>
#include <cstdint>

namespace host {

class Progress {
 public:
  // `total` frames expected; -1 when unknown.
  explicit Progress(int64_t total);
  // Called after each frame; redraws at most a few times a second.
  void frameDone();
  // The final line: frames done, rate and time taken, with `note` appended.
  void finish(const char* note = "");
  int64_t done() const { return done_; }

 private:
  double elapsed() const;
  void draw(bool final, const char* note);

  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now(), lastDraw_{};
  int64_t total_, done_ = 0;
  bool terminal_;
};

// Ctrl-C asks a render to stop after the frame in progress, so that what was
// rendered is written out properly; a second Ctrl-C ends the process.
class StopOnInterrupt {
 public:
  StopOnInterrupt();
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  static bool requested();
};

}  // namespace host

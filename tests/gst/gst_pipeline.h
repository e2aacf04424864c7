// Small helpers for driving the bridge's elements in real GStreamer pipelines:
// frames pushed through appsrc and pulled from appsink, bus errors and
// warnings collected, and other programs run with their output captured.
#pragma once
#include <gst/gst.h>

#include <string>
#include <vector>

#include "media/image_io.h"

namespace gsttest {

class Pipeline {
 public:
  // `description` is gst-launch syntax; frames go in through an appsrc named
  // "src" (when there is one) and come out of an appsink named "out".
  explicit Pipeline(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool ok() const { return pipeline_ != nullptr; }
  GstElement* pipeline() const { return pipeline_; }
  GstElement* element(const char* name) const;
  // PLAYING; false with the bus error when the pipeline refuses.
  bool play();
  bool stop();  // to NULL
  // Pushes a straight-alpha RGBA picture stamped `ptsNs`; the caps follow its size.
  bool push(const fx::Image& picture, GstClockTime ptsNs);
  bool endOfStream();
  // The next output frame, straight RGBA, top row first. False at the end of
  // the stream, on an error, or when nothing came within a limit that only
  // ends a test that would otherwise wait for ever.
  bool pull(fx::Image& out);
  // Error and warning texts seen on the bus so far.
  std::vector<std::string> errors();
  std::vector<std::string> warnings();

 private:
  void drainBus();
  GstElement* pipeline_ = nullptr;
  GstElement* src_ = nullptr;
  GstElement* sink_ = nullptr;
  int capsW_ = 0, capsH_ = 0;
  std::vector<std::string> errors_, warnings_;
};

// Runs a shell command; its exit status, and stdout and stderr together in `output`.
int run(const std::string& command, std::string& output);

// Share of pixels whose channels all differ by at most `tolerance`; 0 when the sizes differ.
double shareWithin(const fx::Image& a, const fx::Image& b, int tolerance);

}  // namespace gsttest

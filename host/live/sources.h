// The live host's inputs: a picture (stands still), a clip (loops, frames at
// their own timestamps) or a capture device read through libavdevice
// ("FORMAT:NAME"). Clips and devices are read on their own thread while
// they are the chosen input, so the render loop only ever takes the latest
// frame and never waits for one.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/fit.h"
#include "media/image_io.h"

namespace host::live {

class Source {
 public:
  virtual ~Source() = default;
  // The name shown in the input chooser (what was given on the command line).
  const std::string& name() const { return name_; }
  // Starts delivering frames of width x height (placed as the source's fit
  // says); idempotent.
  virtual bool start(int width, int height, std::string& error) = 0;
  virtual void stop() = 0;
  // Copies the newest frame into `out` when there is one newer than
  // `sequence` (updated); false otherwise. Never blocks for long.
  virtual bool takeFrame(fx::Image& out, uint64_t& sequence) = 0;
  // A read error since start (the source then stands still), or empty.
  virtual std::string lastError() const { return {}; }

 protected:
  std::string name_;
};

// A picture file or the built-in test card (empty path).
std::unique_ptr<Source> makePictureSource(const std::string& path, int64_t maxPixels, fx::Fit fit,
                                          std::string& error);
// A clip or a "FORMAT:NAME" device; the file or device is opened on start.
std::unique_ptr<Source> makeStreamSource(const std::string& input, int64_t maxPixels, fx::Fit fit);

// True for "FORMAT:NAME" where FORMAT is an input device format FFmpeg
// knows (v4l2, lavfi, x11grab, ...), rather than a file.
bool isDeviceInput(const std::string& input);

// How the input chooser names the inputs given on the command line: a
// file by its base name ("test card" for the empty one), a device as
// written ("v4l2:/dev/video0"); files whose base names clash keep the name
// they were given.
std::vector<std::string> inputLabels(const std::vector<std::string>& inputs);

// The natural size of a source: a picture's, a clip's or a device's first
// frame. Used to size the output when --size is not given.
bool probeSize(const std::string& input, int64_t maxPixels, int& width, int& height, std::string& error);

}  // namespace host::live

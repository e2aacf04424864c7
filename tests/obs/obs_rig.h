// libobs without its application: started on a private X display with EGL,
// the modules the tests need opened one by one, the main output's frames
// read back as RGBA, and OBS's log kept for the tests to read.
#pragma once
#include <obs.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/image_io.h"

namespace obstest {

class ObsRig {
 public:
  // Starts libobs with a `width` x `height` canvas at `fps` frames per second.
  bool start(int width, int height, int fps, std::string& error);
  void stop();
  // Opens and initialises one module (a system one by name, or a path).
  bool loadModule(const std::string& path, const std::string& dataPath, std::string& error);

  // The first output frame rendered after this call began: every change
  // made before the call shows in it. False when no frame came (OBS stalled).
  bool frameAfterNow(fx::Image& out);
  // Frames rendered so far.
  uint64_t framesSeen();

  // OBS's log since the start, one message per line.
  std::string log();

  static ObsRig& get();

 private:
  static void onFrame(void* param, video_data* frame);
  static void onRender(void* param, uint32_t cx, uint32_t cy);
  static void onLog(int level, const char* format, va_list args, void* param);

  int width_ = 0, height_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  fx::Image latest_;
  uint64_t latestTime_ = 0, frames_ = 0, wantedTime_ = 0;
  int rendersToWait = 0;
  std::string log_;
  bool started_ = false;
};

// A source of the given kind with settings as JSON; null when it cannot be made.
obs_source_t* makeSource(const char* id, const char* name, const std::string& json, bool isPrivate = true);

}  // namespace obstest

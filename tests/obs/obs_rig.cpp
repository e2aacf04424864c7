#include "tests/obs/obs_rig.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace obstest {

ObsRig& ObsRig::get() {
  static ObsRig rig;
  return rig;
}

void ObsRig::onLog(int, const char* format, va_list args, void* param) {
  auto* rig = static_cast<ObsRig*>(param);
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(rig->mu_);
  rig->log_ += line;
  rig->log_ += '\n';
}

void ObsRig::onFrame(void* param, video_data* frame) {
  auto* rig = static_cast<ObsRig*>(param);
  std::lock_guard<std::mutex> lock(rig->mu_);
  fx::Image& img = rig->latest_;
  img.width = rig->width_;
  img.height = rig->height_;
  img.rgba.resize(size_t(img.width) * size_t(img.height) * 4);
  for (int y = 0; y < img.height; ++y)
    std::copy_n(frame->data[0] + size_t(y) * frame->linesize[0], size_t(img.width) * 4, img.pixel(0, y));
  rig->latestTime_ = frame->timestamp;
  ++rig->frames_;
  rig->cv_.notify_all();
}

bool ObsRig::start(int width, int height, int fps, std::string& error) {
  width_ = width;
  height_ = height;
  base_set_log_handler(onLog, this);
  // EGL on the X display; GLX aborts inside libobs without a window system.
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "no X display";
    return false;
  }
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  if (!obs_startup("en-US", nullptr, nullptr)) {
    error = "obs_startup failed";
    return false;
  }
  started_ = true;
  obs_video_info ovi{};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = uint32_t(fps);
  ovi.fps_den = 1;
  ovi.base_width = ovi.output_width = uint32_t(width);
  ovi.base_height = ovi.output_height = uint32_t(height);
  ovi.output_format = VIDEO_FORMAT_BGRA;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_SRGB;
  ovi.range = VIDEO_RANGE_FULL;
  ovi.scale_type = OBS_SCALE_POINT;
  const int r = obs_reset_video(&ovi);
  if (r != OBS_VIDEO_SUCCESS) {
    error = "obs_reset_video failed (" + std::to_string(r) + ")";
    return false;
  }
  obs_audio_info oai{48000, SPEAKERS_STEREO};
  obs_reset_audio(&oai);
  // RGBA from a BGRA output; an RGBA output gives empty frames.
  video_scale_info scale{VIDEO_FORMAT_RGBA, uint32_t(width), uint32_t(height), VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
  obs_add_raw_video_callback(&scale, onFrame, this);
  obs_add_main_render_callback(onRender, this);
  return true;
}

void ObsRig::stop() {
  if (!started_) return;
  obs_remove_main_render_callback(onRender, this);
  obs_remove_raw_video_callback(onFrame, this);
  obs_shutdown();
  started_ = false;
}

bool ObsRig::loadModule(const std::string& path, const std::string& dataPath, std::string& error) {
  obs_module_t* module = nullptr;
  const int r = obs_open_module(&module, path.c_str(), dataPath.c_str());
  if (r != MODULE_SUCCESS) {
    error = "cannot open module '" + path + "' (" + std::to_string(r) + ")";
    return false;
  }
  if (!obs_init_module(module)) {
    error = "module '" + path + "' failed to initialise";
    return false;
  }
  return true;
}

void ObsRig::onRender(void* param, uint32_t, uint32_t) {
  // Runs on the graphics thread after the scene of a frame has been drawn.
  // The second render after a request was drawn wholly after it.
  auto* rig = static_cast<ObsRig*>(param);
  std::lock_guard<std::mutex> lock(rig->mu_);
  if (rig->rendersToWait > 0 && --rig->rendersToWait == 0) {
    rig->wantedTime_ = obs_get_video_frame_time();
    rig->cv_.notify_all();
  }
}

bool ObsRig::frameAfterNow(fx::Image& out) {
  std::unique_lock<std::mutex> lock(mu_);
  rendersToWait = 2;
  wantedTime_ = 0;
  // The output frames carry their render's frame time (a frame repeated
  // when OBS lags carries later times than the one it repeats, never a
  // later render's). The bound is for a stalled OBS only.
  const bool got = cv_.wait_for(lock, std::chrono::seconds(60),
                                [&] { return rendersToWait == 0 && latestTime_ >= wantedTime_; });
  if (got) out = latest_;
  return got;
}

uint64_t ObsRig::framesSeen() {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

std::string ObsRig::log() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

obs_source_t* makeSource(const char* id, const char* name, const std::string& json, bool isPrivate) {
  obs_data_t* settings = obs_data_create_from_json(json.c_str());
  obs_source_t* s = isPrivate ? obs_source_create_private(id, name, settings) : obs_source_create(id, name, settings, nullptr);
  obs_data_release(settings);
  return s;
}

}  // namespace obstest

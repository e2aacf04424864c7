// fxhost render with a clip: every frame of a video through the plugin, at
// the clip's own timestamps, into a video, a picture sequence or one picture.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/frame_renderer.h"
#include "host/core/plugin_library.h"

namespace host {

// A parameter moving linearly from `from` at the first rendered frame to `to`
// at the last.
struct ParamRamp {
  uint32_t index = 0;
  float from = 0, to = 0;
};

struct ClipJob {
  std::string in, out;            // `in`: the clip that sets the frame times
  // Every input in the plugin's order (empty: `in` alone). A mixer's inputs
  // other than the longest clip follow its frame times: the shorter clip
  // holds its last frame, or starts over with `loop`; a picture stays.
  std::vector<std::string> inputs;
  bool loop = false;
  // A source (no inputs): frames at 1/fps from 0, `frames` of them (or as
  // many as `duration` holds).
  RenderSettings settings;  // width x height: letterboxed frame size (0 = the clip's)
  double start = 0;         // seconds into the clip
  double duration = -1;     // seconds; -1 = to the end
  int64_t frames = -1;      // at most this many; -1 = all
  bool realtime = false;    // present frames at the pace of their timestamps
  bool audio = true;        // copy the clip's audio streams
  int crf = 23;
  std::string preset = "veryfast";
  int64_t maxPixels = fx::kDefaultMaxPixels;  // clips with larger frames are refused
};

// What --out names: one picture, numbered pictures, or a video; false with a
// message for anything else.
enum class OutputKind { Picture, Sequence, Video };
bool outputKind(const std::string& out, OutputKind& kind, std::string& error);

// True when `path` holds one picture rather than a clip, by what FFmpeg finds
// in it (a picture-sequence pattern is a clip); by its name when FFmpeg reads
// nothing there.
bool isPictureFile(const std::string& path);

// Renders the job through an open plugin library on the current GL context
// (an effect or a mixer from clips, a source from nothing).
// `setParams` gives a fresh instance its values and says which ramp. Returns
// the exit code.
using SetParams = std::function<bool(FrameRenderer&, std::vector<ParamRamp>& ramps)>;
int renderClip(const PluginLibrary& lib, const ClipJob& job, const SetParams& setParams);

// One frame of a clip: the first at or after `seconds`, placed by `fit` into
// width x height (0 = the clip's size). `time` is its timestamp. Clips with
// frames above `maxPixels` are refused, here and below.
bool grabClipFrame(const std::string& path, int width, int height, fx::Fit fit, double seconds, int64_t maxPixels,
                   fx::Image& out, double& time, std::string& error);
// A mixer's input beside the leading clip, at the leading clip's frame time
// `seconds`, placed by `fit` into width x height: a picture as it is, or a
// clip's newest frame at or before that time, holding its last frame after
// its end or, with `loop`, starting over (as renderClip follows it).
bool followingFrame(const std::string& path, int width, int height, fx::Fit fit, double seconds, bool loop,
                    int64_t maxPixels, fx::Image& out, std::string& error);
// The clip's length in seconds (from its header, else by a scan).
bool clipDuration(const std::string& path, int64_t maxPixels, double& seconds, std::string& error);

}  // namespace host

// The Windows build has no FFmpeg: fxhost.exe renders pictures only, and
// refuses clips and video outputs with one clear line.
#include "host/clip_render.h"
#include "media/clip_reader.h"

namespace host {

namespace {
const char kNoClips[] = "clips and videos need FFmpeg's libraries, which this build of fxhost leaves out";
}

bool outputKind(const std::string& out, OutputKind& kind, std::string& error) {
  const size_t dot = out.rfind('.');
  std::string ext = dot == std::string::npos ? "" : out.substr(dot);
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == ".png") {
    kind = OutputKind::Picture;
    return true;
  }
  error = "'" + out + "': this build writes PNG pictures only (" + kNoClips + ")";
  return false;
}

// Every input is taken for a picture: anything else meets the picture
// reader's refusal.
bool isPictureFile(const std::string&) { return true; }

int renderClip(const PluginLibrary&, const ClipJob&, const SetParams&) { return 1; }

bool grabClipFrame(const std::string&, int, int, fx::Fit, double, int64_t, fx::Image&, double&, std::string& error) {
  error = kNoClips;
  return false;
}

bool followingFrame(const std::string&, int, int, fx::Fit, double, bool, int64_t, fx::Image&, std::string& error) {
  error = kNoClips;
  return false;
}

bool clipDuration(const std::string&, int64_t, double&, std::string& error) {
  error = kNoClips;
  return false;
}

}  // namespace host

namespace media {

// No FFmpeg, so nothing to quieten.
void quietLibraryLog() {}

}  // namespace media

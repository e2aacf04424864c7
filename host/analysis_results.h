// Counts the analysis results a person plugin takes over, from outside: the
// host shares the plugin's GL context, finds the analyser's single-channel
// network mask among the context's textures and reads it after a frame; a
// change is a new result. The reads happen outside any timed plugin call.
// For the live host's figures and the benchmarks alike.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace host {

class AnalysisResults {
 public:
  // Looks for the network mask of a landscape (256 x 144) analysis in the
  // current context; call it after the instance has set up its GL objects.
  // False when there is none.
  bool find();
  // After a frame, with the GPU done: true when the mask changed since the
  // last look (the first look only remembers it).
  bool changed();
  bool found() const { return mask_ != 0; }
  // The last mask looked at has anybody in it (a still picture's steady
  // result, as opposed to none yet).
  bool anybody() const;

 private:
  GLuint mask_ = 0;
  bool lost_ = false;  // found once, then made anew by the analyser
  std::vector<uint8_t> last_, now_;
  bool haveLast_ = false;
};

}  // namespace host

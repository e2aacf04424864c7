// What every element made from an FFGL library shares, whatever its kind
// (filter, source): the plugin's parameters as properties (plus "bpm"), their
// values set from any thread and sent to the instance on the GL thread
// before each frame, and events as pulses that fire once.
#pragma once
#include <glib-object.h>

#include <mutex>
#include <vector>

#include "gst/library_scan.h"

namespace gstffgl {

constexpr guint kPropBpm = 1;
constexpr guint kPropFirstParam = 2;

class ParamValues {
 public:
  explicit ParamValues(const LibraryDesc* desc);

  // Properties (any thread).
  void set(GObject* obj, guint id, const GValue* value, GParamSpec* pspec);
  void get(GObject* obj, guint id, GValue* value, GParamSpec* pspec);
  double bpm();

  // GL thread: a new instance gets every value set so far; each frame sends
  // what changed since the last one and fires pending events, which end
  // after the frame.
  void resendAll();
  void applyPending(void* instance);
  void endPulses(void* instance);

 private:
  const LibraryDesc* desc_;
  std::mutex mu_;
  std::vector<float> values_;  // host values of the parameters
  std::vector<char> dirty_;    // to be sent before the next frame
  std::vector<char> everSet_;  // sent again to every new instance
  std::vector<char> pulse_;    // event fired, not yet sent
  double bpm_ = 120.0;
  // GL thread.
  std::vector<float> sendValues_;
  std::vector<char> sendMask_;
  std::vector<char> pulsed_;  // events sent for this frame, reset after it
};

// Installs "bpm" and one property per parameter on an element class.
void installParamProperties(GObjectClass* oc, LibraryDesc* desc);

}  // namespace gstffgl

// What the filter and the source element share on GStreamer's GL thread and
// in their class set-up: the start checks, the shader and texture making, the
// element metadata read from the library, the calls made outside a frame.
#pragma once
#include <gst/gl/gl.h>

#include "gst/library_scan.h"
#include "host/core/plugin_call.h"

namespace gstffgl {

// Premultiplied in, straight alpha out (nothing where alpha is about zero),
// rows turned: FFGL keeps the bottom row first, GStreamer the top.
extern const char* const kFromPluginShader;

GstGLShader* makeShader(GstGLContext* context, const char* fragment, GError** error);
// An RGBA8 texture of GStreamer's (null when it cannot be made).
GstGLMemory* allocRgbaTexture(GstGLContext* context, int w, int h);

// A sampler object that reads texels as they are (nearest, clamped), bound
// around the bridge's own passes only: the textures keep their own filtering
// for everyone else. GStreamer's filter helper samples its input on unit 1
// (unit 0 elsewhere): both are covered.
class NearestSampler {
 public:
  bool make(GstGLContext* context);  // false without sampler objects
  void release();
  void bind(const host::GlFuncs& gl) const {
    for (unsigned unit : {0u, 1u}) gl.BindSampler(unit, sampler_);
  }
  void unbind(const host::GlFuncs& gl) const {
    for (unsigned unit : {0u, 1u}) gl.BindSampler(unit, 0);
  }

 private:
  unsigned int sampler_ = 0;
  void(FX_GL_CALL* delete_)(int, const unsigned int*) = nullptr;
};

// On the GL thread at start: the context must be OpenGL 4.1 core, and the host
// core's functions are loaded from it. Otherwise posts an element error that
// says how to run and returns false.
bool startPluginGl(GstElement* element, GstGLContext* context, const LibraryDesc& desc, host::GlFuncs& gl);

// Runs `call` (instantiate, resize, de-instantiate) on GStreamer's GL thread
// with the state a plugin is handed (no framebuffer, the viewport at w x h)
// and GStreamer's state put back after it; returns what `call` returns.
template <typename Call>
auto callOutsideFrame(host::SavedGlState& saved, const host::GlFuncs& gl, int w, int h, Call&& call) {
  saved.save(gl);
  host::handOverState(gl, 0, {0, 0, uint32_t(w), uint32_t(h)});
  auto result = call();
  saved.restore(gl);
  return result;
}

// The element's metadata from the library: name, `klass`, description, author
// and the library's unique ID, version and file.
void setLibraryMetadata(GstElementClass* ec, const LibraryDesc& desc, const char* klass);

}  // namespace gstffgl

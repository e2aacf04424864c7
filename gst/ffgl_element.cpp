/*
 * Registers a GL filter element for an FFGL effect library and runs the plugin on GStreamer's GL
 * thread. gl_start compiles the bridge's three shaders and a nearest sampler. init_fbo, on every
 * negotiated size, allocates two RGBA textures and makes or resizes the instance. filter sets the
 * frame time from the buffer's running time. filter_texture then sends pending parameters,
 * converts the input into the plugin's premultiplied, bottom-row-first texture, lets the plugin
 * draw into a second texture, and converts back into the output. State is created in instance_init
 * and freed in finalize; only its ParamValues is touched off the GL thread. Without a usable
 * instance or frame, the input is copied through.
 */
#include "gst/ffgl_element.h"

#include "gst/element_params.h"
#include "gst/gl_element.h"
#include "host/core/plugin_call.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_EXTERN(gst_ffgl_debug);
#define GST_CAT_DEFAULT gst_ffgl_debug

namespace gstffgl {

namespace {

// Straight alpha in, premultiplied out, rows turned over: GStreamer keeps the
// top row first in its textures, FFGL the bottom row.
const char* const kToPluginShader =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D tex;\n"
    "void main() {\n"
    "  vec4 c = texture2D(tex, vec2(v_texcoord.x, 1.0 - v_texcoord.y));\n"
    "  gl_FragColor = vec4(c.rgb * c.a, c.a);\n"
    "}\n";

// Lines a plugin logs on this thread while an instance is being made.
thread_local std::string* tlCapture = nullptr;

// Per element. The values are shared between the threads that set
// properties and the GL thread; everything else belongs to the GL thread.
struct State {
  // params keeps a pointer to d, so the description must outlive this State.
  explicit State(const LibraryDesc* d) : desc(d), params(d) {}
  const LibraryDesc* desc;

  ParamValues params;

  // GL thread.
  void* instance = nullptr;
  // The size the instance was made at; 0 after glStop, so the next initFbo cannot skip making it.
  int width = 0, height = 0;
  // premultiplied holds the input after kToPluginShader and is the plugin's input; processed is
  // what the plugin draws into.
  GstGLMemory* premultiplied = nullptr;
  GstGLMemory* processed = nullptr;
  GstGLShader* toPlugin = nullptr;
  GstGLShader* fromPlugin = nullptr;
  GstGLShader* copy = nullptr;
  NearestSampler nearest;
  double time = 0.0;
  // Copied from params before each frame, so processCallback needs no lock.
  float frameBpm = 120.0f;
  // Written by processCallback and read by filterTexture once the framebuffer helper returns,
  // since the callback's own return value is always TRUE.
  bool processedOk = false;
  // Limits the refusal warning to the first refused frame after each gl_start.
  bool warnedRefusal = false;
  ffgl::TextureInfo texInfo{};
  host::GlFuncs gl;
  host::SavedGlState saved;  // GStreamer's state around each frame
  GstGLContext* context = nullptr;  // during a frame
};

// parent must be the first member so the casts between this and the GObject types hold; state is a
// heap pointer because GObject allocates the instance without running C++ constructors.
struct GstFfglFilter {
  GstGLFilter parent;
  State* state;
};

struct GstFfglFilterClass {
  GstGLFilterClass parent;
  LibraryDesc* desc;
};

// Set again by each classInit from this file; all of these types share the GstGLFilter parent, so
// the value is the same.
GstGLFilterClass* parentClass = nullptr;

State* stateOf(gpointer obj) { return reinterpret_cast<GstFfglFilter*>(obj)->state; }

void setProperty(GObject* obj, guint id, const GValue* value, GParamSpec* pspec) {
  stateOf(obj)->params.set(obj, id, value, pspec);
}

void getProperty(GObject* obj, guint id, GValue* value, GParamSpec* pspec) {
  stateOf(obj)->params.get(obj, id, value, pspec);
}

// ---- GL thread ----

void releaseTextures(State* s) {
  if (s->premultiplied) gst_memory_unref(GST_MEMORY_CAST(s->premultiplied));
  if (s->processed) gst_memory_unref(GST_MEMORY_CAST(s->processed));
  s->premultiplied = s->processed = nullptr;
}

void deinstantiate(State* s) {
  if (!s->instance) return;
  // The lambda returns nullptr and its result is assigned back, so instance reads null afterwards.
  s->instance = callOutsideFrame(s->saved, s->gl, s->width, s->height, [s]() -> void* {
    s->desc->lib.deinstantiate(s->instance);
    return nullptr;
  });
}

gboolean glStart(GstGLBaseFilter* base) {
  State* s = stateOf(base);
  GstGLContext* context = base->context;
  if (!startPluginGl(GST_ELEMENT(base), context, *s->desc, s->gl)) return FALSE;
  GError* error = nullptr;
  // Each step runs only if the one before succeeded, so the first failure's error is the one
  // reported below.
  s->toPlugin = makeShader(context, kToPluginShader, &error);
  if (s->toPlugin) s->fromPlugin = makeShader(context, kFromPluginShader, &error);
  if (s->fromPlugin) s->copy = gst_gl_shader_new_default(context, &error);
  // Missing sampler objects count as a shader failure: copy is dropped so the single check below
  // reports it.
  if (s->copy && !s->nearest.make(context)) {
    gst_object_unref(s->copy);
    s->copy = nullptr;
    g_set_error(&error, GST_GL_CONTEXT_ERROR, GST_GL_CONTEXT_ERROR_RESOURCE_UNAVAILABLE, "no sampler objects");
  }
  if (!s->copy) {
    GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("cannot compile the bridge's shaders: %s",
                                                  error ? error->message : "unknown error"),
                      (NULL));
    g_clear_error(&error);
    return FALSE;
  }
  // Reset so each new start warns again on its first refused frame.
  s->warnedRefusal = false;
  return GST_GL_BASE_FILTER_CLASS(parentClass)->gl_start(base);
}

void glStop(GstGLBaseFilter* base) {
  State* s = stateOf(base);
  // The instance goes first, while the shaders and textures it may have seen still exist.
  deinstantiate(s);
  releaseTextures(s);
  if (s->toPlugin) gst_object_unref(s->toPlugin);
  if (s->fromPlugin) gst_object_unref(s->fromPlugin);
  if (s->copy) gst_object_unref(s->copy);
  s->toPlugin = s->fromPlugin = s->copy = nullptr;
  s->nearest.release();
  // Zero sizes stop initFbo from taking its early return on a later start.
  s->width = s->height = 0;
  GST_GL_BASE_FILTER_CLASS(parentClass)->gl_stop(base);
}

// Called on the GL thread whenever the output size is (re)negotiated: makes
// the instance, or resizes it.
gboolean initFbo(GstGLFilter* filter) {
  State* s = stateOf(filter);
  GstGLContext* context = GST_GL_BASE_FILTER(filter)->context;
  const int w = GST_VIDEO_INFO_WIDTH(&filter->out_info), h = GST_VIDEO_INFO_HEIGHT(&filter->out_info);
  // Same size and a live instance: renegotiation keeps the plugin and its state as they are.
  if (s->instance && w == s->width && h == s->height) return TRUE;

  releaseTextures(s);
  s->premultiplied = allocRgbaTexture(context, w, h);
  s->processed = allocRgbaTexture(context, w, h);
  // If either allocation fails, both are freed.
  if (!s->premultiplied || !s->processed) {
    GST_ELEMENT_ERROR(filter, RESOURCE, NO_SPACE_LEFT, ("cannot allocate %dx%d textures", w, h), (NULL));
    releaseTextures(s);
    return FALSE;
  }

  ffgl::Viewport vp{0, 0, uint32_t(w), uint32_t(h)};
  // A live instance is first asked to resize through kResize; only if that fails is it destroyed
  // and made again, losing its internal state.
  if (s->instance) {
    if (callOutsideFrame(s->saved, s->gl, w, h, [&] { return s->desc->lib.callP(ffgl::kResize, &vp, s->instance); }) ==
        ffgl::kSuccess) {
      s->width = w;
      s->height = h;
      GST_INFO_OBJECT(filter, "resized the instance to %dx%d", w, h);
      return TRUE;
    }
    deinstantiate(s);  // made again at the new size below
  }

  std::string log;
  // tlCapture points at log only around instantiate, so pluginLog collects this thread's lines
  // from that call alone for the error message.
  tlCapture = &log;
  std::string error;
  s->instance = callOutsideFrame(s->saved, s->gl, w, h,
                                 [&] { return s->desc->lib.instantiate(uint32_t(w), uint32_t(h), error); });
  tlCapture = nullptr;
  if (!s->instance) {
    GST_ELEMENT_ERROR(filter, LIBRARY, INIT,
                      ("%s: %s at %dx%d%s%s", s->desc->pluginName.c_str(), error.c_str(), w, h,
                       log.empty() ? "" : "; plugin log: ", log.c_str()),
                      ("library %s", s->desc->path.c_str()));
    // No instance is left, so filterTexture copies the input through until a later initFbo
    // succeeds.
    releaseTextures(s);
    return FALSE;
  }
  s->width = w;
  s->height = h;
  // The new instance receives every value set so far on the next applyPending.
  s->params.resendAll();
  GST_INFO_OBJECT(filter, "instantiated %s at %dx%d", s->desc->pluginName.c_str(), w, h);
  return TRUE;
}

// Inside GStreamer's framebuffer helper, with the output texture attached:
// one frame through the host core, GStreamer's GL state put back after it.
gboolean processCallback(gpointer data) {
  State* s = static_cast<State*>(data);
  GLint fbo = 0;
  // The draw framebuffer bound here is the one the helper attached processed to; it becomes the
  // plugin's target.
  s->gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  s->saved.save(s->gl);
  // Both size pairs are the instance size, which is also exactly the size premultiplied was
  // allocated at.
  s->texInfo = {uint32_t(s->width), uint32_t(s->height), uint32_t(s->width), uint32_t(s->height),
                gst_gl_memory_get_texture_id(s->premultiplied)};
  host::FrameCall frame;
  frame.seconds = s->time;
  frame.bpm = s->frameBpm;
  frame.inputs = &s->texInfo;
  frame.inputCount = 1;
  frame.framebuffer = uint32_t(fbo);
  frame.viewport = {0, 0, uint32_t(s->width), uint32_t(s->height)};
  // GStreamer's GL state is restored whether or not the plugin accepted the frame.
  s->processedOk = host::callFrame(s->desc->lib, s->instance, s->gl, frame) == ffgl::kSuccess;
  s->saved.restore(s->gl);
  return TRUE;
}

gboolean filterTexture(GstGLFilter* filter, GstGLMemory* input, GstGLMemory* output) {
  State* s = stateOf(filter);
  // No instance yet, or instantiation failed: the frame passes through unchanged.
  if (!s->instance) {
    gst_gl_filter_render_to_target_with_shader(filter, input, output, s->copy);
    return TRUE;
  }
  s->context = GST_GL_BASE_FILTER(filter)->context;
  // Pending values and pulses go in before the frame; endPulses below takes the pulses down after
  // it, so an event is 1 for exactly this frame.
  s->params.applyPending(s->instance);
  s->frameBpm = float(s->params.bpm());

  // One pass each way, each turning the rows over and converting the alpha
  // as it reads. Between textures of one size every pixel reads one texel:
  // a nearest sampler gives the same values for half the work of filtering.
  const bool sameSize = GST_VIDEO_INFO_WIDTH(&filter->in_info) == s->width &&
                        GST_VIDEO_INFO_HEIGHT(&filter->in_info) == s->height;
  // The nearest sampler is bound only for same-size input and unbound before the plugin runs, so
  // the plugin samples with its own texture filters.
  if (sameSize) s->nearest.bind(s->gl);
  gst_gl_filter_render_to_target_with_shader(filter, input, s->premultiplied, s->toPlugin);
  s->nearest.unbind(s->gl);
  gst_gl_framebuffer_draw_to_texture(filter->fbo, s->processed, processCallback, s);
  // A refused frame's contents are never shown: the input is copied instead.
  if (s->processedOk) {
    // processed always matches the output size, so the way back always uses the nearest sampler.
    s->nearest.bind(s->gl);
    gst_gl_filter_render_to_target_with_shader(filter, s->processed, output, s->fromPlugin);
    s->nearest.unbind(s->gl);
  } else {
    if (!s->warnedRefusal) {
      GST_ELEMENT_WARNING(filter, STREAM, FAILED,
                          ("%s refused a frame; passing the input through", s->desc->pluginName.c_str()), (NULL));
      s->warnedRefusal = true;
    }
    gst_gl_filter_render_to_target_with_shader(filter, input, output, s->copy);
  }
  // Runs on refused frames too, so a fired event is not repeated on the next frame.
  s->params.endPulses(s->instance);
  s->context = nullptr;
  return TRUE;
}

// Runs on the GL thread with the streaming thread waiting: the buffer's
// running time becomes the host time of the frame.
gboolean filterBuffers(GstGLFilter* filter, GstBuffer* inbuf, GstBuffer* outbuf) {
  State* s = stateOf(filter);
  GstBaseTransform* bt = GST_BASE_TRANSFORM(filter);
  GstClockTime pts = GST_BUFFER_PTS(inbuf);
  GstClockTime rt = GST_CLOCK_TIME_NONE;
  // A running time exists only for a valid PTS in a TIME segment; otherwise the fallback below is
  // used.
  if (GST_CLOCK_TIME_IS_VALID(pts) && bt->segment.format == GST_FORMAT_TIME)
    rt = gst_segment_to_running_time(&bt->segment, GST_FORMAT_TIME, pts);
  if (GST_CLOCK_TIME_IS_VALID(rt)) {
    s->time = double(rt) / double(GST_SECOND);
  } else {
    const GstVideoInfo* info = &filter->in_info;
    // Advances by one frame period: at 30/1 fps the time gains 1/30 s, and an unknown rate counts
    // as 60 fps, about 16.7 ms.
    double fps = info->fps_d > 0 && info->fps_n > 0 ? double(info->fps_n) / info->fps_d : 60.0;
    s->time += 1.0 / fps;
  }
  // The base class maps both buffers to GL memory and calls filterTexture with them.
  return gst_gl_filter_filter_texture(filter, inbuf, outbuf);
}

// ---- type ----

void finalize(GObject* obj) {
  delete stateOf(obj);
  // state is cleared before parent finalize, so nothing later reaches the freed State through it.
  reinterpret_cast<GstFfglFilter*>(obj)->state = nullptr;
  G_OBJECT_CLASS(parentClass)->finalize(obj);
}

void instanceInit(GTypeInstance* instance, gpointer klass) {
  auto* self = reinterpret_cast<GstFfglFilter*>(instance);
  // Each instance takes the desc that classInit stored in its class.
  self->state = new State(reinterpret_cast<GstFfglFilterClass*>(klass)->desc);
}

void classInit(gpointer klass, gpointer data) {
  auto* desc = static_cast<LibraryDesc*>(data);
  reinterpret_cast<GstFfglFilterClass*>(klass)->desc = desc;
  parentClass = static_cast<GstGLFilterClass*>(g_type_class_peek_parent(klass));

  GObjectClass* oc = G_OBJECT_CLASS(klass);
  GstElementClass* ec = GST_ELEMENT_CLASS(klass);
  GstGLBaseFilterClass* bc = GST_GL_BASE_FILTER_CLASS(klass);
  GstGLFilterClass* fc = GST_GL_FILTER_CLASS(klass);
  oc->set_property = setProperty;
  oc->get_property = getProperty;
  oc->finalize = finalize;

  setLibraryMetadata(ec, *desc, "Filter/Effect/Video");
  gst_gl_filter_add_rgba_pad_templates(fc);

  // Any API: the check in glStart names what is missing, where GStreamer's
  // own refusal would not.
  bc->supported_gl_api = GstGLAPI(GST_GL_API_OPENGL3 | GST_GL_API_OPENGL | GST_GL_API_GLES2);
  bc->gl_start = glStart;
  bc->gl_stop = glStop;
  fc->init_fbo = initFbo;
  fc->filter = filterBuffers;
  fc->filter_texture = filterTexture;

  // Properties are installed last, once set_property and get_property point at this file's
  // handlers.
  installParamProperties(oc, desc);
}

}  // namespace

// Every line goes to the debug log; lines arrive on the thread where tlCapture is set only during
// instantiation and are also joined there with "; ".
void FFGL_CALL pluginLog(char* line) {
  if (!line) return;
  GST_INFO("plugin: %s", line);
  if (tlCapture) {
    if (!tlCapture->empty()) *tlCapture += "; ";
    *tlCapture += line;
  }
}

GType registerElementType(LibraryDesc* desc) {
  GTypeInfo info{};
  info.class_size = sizeof(GstFfglFilterClass);
  info.class_init = classInit;
  info.class_data = desc;
  info.instance_size = sizeof(GstFfglFilter);
  info.instance_init = instanceInit;
  // desc travels as class_data, so classInit receives it when the class is first initialised; each
  // library needs its own typeName.
  return g_type_register_static(GST_TYPE_GL_FILTER, desc->typeName.c_str(), &info, GTypeFlags(0));
}

}  // namespace gstffgl

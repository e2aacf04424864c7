// The GL source element made for one FFGL 2 source library (on GStreamer's GL
// base source): the plugin draws each frame into a texture of its own through
// the host core, at the buffer's running time, and the frame is turned and
// un-premultiplied into GStreamer's output texture.
#include <gst/gl/gl.h>
#include <gst/gl/gstglbasesrc.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <string>

#include "gst/element_params.h"
#include "gst/ffgl_element.h"
#include "gst/gl_element.h"
#include "host/core/plugin_call.h"

GST_DEBUG_CATEGORY_EXTERN(gst_ffgl_debug);
#define GST_CAT_DEFAULT gst_ffgl_debug

namespace gstffgl {

namespace {

// Per-element state: params is shared with property setters on other threads, and the rest belongs
// to the GL thread.
struct State {
  explicit State(const LibraryDesc* d) : desc(d), params(d) {}
  const LibraryDesc* desc;
  ParamValues params;

  // GL thread.
  void* instance = nullptr;
  // Zero until ensureInstance succeeds, and again after release, so the next fill makes the
  // instance.
  int width = 0, height = 0;
  GstGLMemory* drawn = nullptr;  // what the plugin drew, premultiplied, bottom row first
  GstGLShader* fromPlugin = nullptr;
  // This element's own framebuffer, used twice per buffer: once for the plugin's draw and once for
  // the conversion.
  GstGLFramebuffer* fbo = nullptr;
  // The vertex array and buffer hold the quad convert draws.
  unsigned int vertexArray = 0, vertexBuffer = 0;
  host::GlFuncs gl;
  host::SavedGlState saved;
  double time = 0;
  // ok is written by drawPlugin and read by fillGlMemory; warnedRefusal limits the warning to once
  // per gl_start.
  bool ok = false, warnedRefusal = false;
};

struct GstFfglSource {
  GstGLBaseSrc parent;
  State* state;
};

struct GstFfglSourceClass {
  GstGLBaseSrcClass parent;
  LibraryDesc* desc;
};

GstGLBaseSrcClass* parentClass = nullptr;

State* stateOf(gpointer obj) { return reinterpret_cast<GstFfglSource*>(obj)->state; }

void setProperty(GObject* obj, guint id, const GValue* value, GParamSpec* pspec) {
  stateOf(obj)->params.set(obj, id, value, pspec);
}

void getProperty(GObject* obj, guint id, GValue* value, GParamSpec* pspec) {
  stateOf(obj)->params.get(obj, id, value, pspec);
}

// The instance is destroyed through callOutsideFrame, whose result (the lambda's nullptr) clears
// it; zero sizes force ensureInstance to rebuild.
void release(State* s) {
  if (s->instance) {
    s->instance = callOutsideFrame(s->saved, s->gl, s->width, s->height, [s]() -> void* {
      s->desc->lib.deinstantiate(s->instance);
      return nullptr;
    });
  }
  if (s->drawn) gst_memory_unref(GST_MEMORY_CAST(s->drawn));
  s->drawn = nullptr;
  s->width = s->height = 0;
}

// The instance and its texture at the negotiated size (made again when it changes).
bool ensureInstance(GstGLBaseSrc* src, State* s) {
  const int w = GST_VIDEO_INFO_WIDTH(&src->out_info), h = GST_VIDEO_INFO_HEIGHT(&src->out_info);
  if (s->instance && w == s->width && h == s->height) return true;
  // Any size change destroys the old instance and texture; no kResize is tried here.
  release(s);
  s->drawn = allocRgbaTexture(src->context, w, h);
  if (!s->drawn) {
    GST_ELEMENT_ERROR(src, RESOURCE, NO_SPACE_LEFT, ("cannot allocate a %dx%d texture", w, h), (NULL));
    return false;
  }
  std::string error;
  s->instance = callOutsideFrame(s->saved, s->gl, w, h,
                                 [&] { return s->desc->lib.instantiate(uint32_t(w), uint32_t(h), error); });
  if (!s->instance) {
    GST_ELEMENT_ERROR(src, LIBRARY, INIT, ("%s: %s at %dx%d", s->desc->pluginName.c_str(), error.c_str(), w, h),
                      ("library %s", s->desc->path.c_str()));
    // drawn stays allocated until the next release, from ensureInstance or glStop.
    return false;
  }
  s->width = w;
  s->height = h;
  s->params.resendAll();
  return true;
}

gboolean glStart(GstGLBaseSrc* src) {
  State* s = stateOf(src);
  GstGLContext* context = src->context;
  if (!startPluginGl(GST_ELEMENT(src), context, *s->desc, s->gl)) return FALSE;
  GError* error = nullptr;
  s->fromPlugin = makeShader(context, kFromPluginShader, &error);
  if (!s->fromPlugin) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("cannot compile the bridge's shader: %s",
                                                 error ? error->message : "unknown error"),
                      (NULL));
    g_clear_error(&error);
    return FALSE;
  }
  s->fbo = gst_gl_framebuffer_new(context);
  // A quad over the target: position (x, y) and texture coordinate (u, v).
  const GstGLFuncs* gl = context->gl_vtable;
  // Four (x, y, u, v) vertices drawn as a triangle strip over clip space, with v = 0 on the bottom
  // row.
  static const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  gl->GenVertexArrays(1, &s->vertexArray);
  gl->BindVertexArray(s->vertexArray);
  gl->GenBuffers(1, &s->vertexBuffer);
  gl->BindBuffer(GL_ARRAY_BUFFER, s->vertexBuffer);
  gl->BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  const GLint position = gst_gl_shader_get_attribute_location(s->fromPlugin, "a_position");
  const GLint texcoord = gst_gl_shader_get_attribute_location(s->fromPlugin, "a_texcoord");
  // A location below 0 means the shader lacks that attribute, so it is left unset.
  if (position >= 0) {
    // Stride is four floats; texture coordinates start two floats into each vertex.
    gl->VertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    gl->EnableVertexAttribArray(GLuint(position));
  }
  if (texcoord >= 0) {
    gl->VertexAttribPointer(GLuint(texcoord), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                            reinterpret_cast<void*>(2 * sizeof(float)));
    gl->EnableVertexAttribArray(GLuint(texcoord));
  }
  // Unbinding the vertex array first keeps its attribute setup intact; the attribute pointers
  // already hold the buffer, so unbinding GL_ARRAY_BUFFER after is harmless.
  gl->BindVertexArray(0);
  gl->BindBuffer(GL_ARRAY_BUFFER, 0);
  s->warnedRefusal = false;
  // The parent's hook is optional, so a missing one counts as success.
  return parentClass->gl_start ? parentClass->gl_start(src) : TRUE;
}

void glStop(GstGLBaseSrc* src) {
  State* s = stateOf(src);
  // Runs while the context still exists, since destroying the instance and its texture needs GL.
  release(s);
  const GstGLFuncs* gl = src->context->gl_vtable;
  if (s->vertexArray) gl->DeleteVertexArrays(1, &s->vertexArray);
  if (s->vertexBuffer) gl->DeleteBuffers(1, &s->vertexBuffer);
  s->vertexArray = s->vertexBuffer = 0;
  if (s->fromPlugin) gst_object_unref(s->fromPlugin);
  if (s->fbo) gst_object_unref(s->fbo);
  s->fromPlugin = nullptr;
  s->fbo = nullptr;
  if (parentClass->gl_stop) parentClass->gl_stop(src);
}

// Inside GStreamer's framebuffer helper with the plugin's texture attached.
gboolean drawPlugin(gpointer data) {
  State* s = static_cast<State*>(data);
  GLint fbo = 0;
  // The framebuffer the helper bound with drawn attached; the plugin draws into it.
  s->gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  s->saved.save(s->gl);
  host::FrameCall frame;
  frame.seconds = s->time;
  // bpm is read under the lock for each frame.
  frame.bpm = float(s->params.bpm());
  frame.framebuffer = uint32_t(fbo);
  frame.viewport = {0, 0, uint32_t(s->width), uint32_t(s->height)};
  s->ok = host::callFrame(s->desc->lib, s->instance, s->gl, frame) == ffgl::kSuccess;
  s->saved.restore(s->gl);
  return TRUE;
}

// The plugin's texture into GStreamer's, turned and un-premultiplied.
gboolean convert(gpointer data) {
  auto* src = static_cast<GstGLBaseSrc*>(data);
  State* s = stateOf(src);
  const GstGLFuncs* gl = src->context->gl_vtable;
  // Runs inside the helper with the output memory attached, so this quad fills the output.
  gst_gl_shader_use(s->fromPlugin);
  gl->ActiveTexture(GL_TEXTURE0);
  gl->BindTexture(GL_TEXTURE_2D, gst_gl_memory_get_texture_id(s->drawn));
  // Ours, of the output's size: each pixel reads one texel, which the
  // nearest filter does for half the work of the linear one.
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Unit 0 matches the ActiveTexture call above.
  gst_gl_shader_set_uniform_1i(s->fromPlugin, "tex", 0);
  gl->BindVertexArray(s->vertexArray);
  gl->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl->BindVertexArray(0);
  gl->BindTexture(GL_TEXTURE_2D, 0);
  // Clears the shader so GStreamer's later GL work does not inherit it.
  gst_gl_context_clear_shader(src->context);
  return TRUE;
}

gboolean fillGlMemory(GstGLBaseSrc* src, GstGLMemory* memory) {
  State* s = stateOf(src);
  // Called for every buffer; when the size is unchanged it returns at once.
  if (!ensureInstance(src, s)) return FALSE;
  // The buffer's running time is the host time of its frame.
  s->time = double(src->running_time) / double(GST_SECOND);
  s->params.applyPending(s->instance);
  gst_gl_framebuffer_draw_to_texture(s->fbo, s->drawn, drawPlugin, s);
  // Pulses end right after the draw, before convert, which does not call the plugin.
  s->params.endPulses(s->instance);
  // Unlike the filter, a refused frame is not replaced; convert still runs on whatever drawn
  // holds.
  if (!s->ok && !s->warnedRefusal) {
    GST_ELEMENT_WARNING(src, STREAM, FAILED, ("%s refused a frame", s->desc->pluginName.c_str()), (NULL));
    s->warnedRefusal = true;
  }
  return gst_gl_framebuffer_draw_to_texture(s->fbo, memory, convert, src);
}

// What a source makes when nothing downstream says: 1280x720 (a common
// output size, the one the OBS inputs start at too) at 30 frames a second,
// as GStreamer's test sources pick a rate; any other size or rate through
// the caps.
constexpr int kDefaultWidth = 1280, kDefaultHeight = 720, kDefaultRate = 30;

GstCaps* fixate(GstBaseSrc* src, GstCaps* caps) {
  // Only the first structure is kept, then each field is fixed nearest its default: a width range
  // [1, 16384] gives 1280, a fixed 640 stays 640, and [1920, 3840] gives 1920.
  caps = gst_caps_make_writable(gst_caps_truncate(caps));
  GstStructure* st = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_nearest_int(st, "width", kDefaultWidth);
  gst_structure_fixate_field_nearest_int(st, "height", kDefaultHeight);
  gst_structure_fixate_field_nearest_fraction(st, "framerate", kDefaultRate, 1);
  // The parent fixes any fields still open.
  return GST_BASE_SRC_CLASS(parentClass)->fixate(src, caps);
}

void finalize(GObject* obj) {
  delete stateOf(obj);
  reinterpret_cast<GstFfglSource*>(obj)->state = nullptr;
  G_OBJECT_CLASS(parentClass)->finalize(obj);
}

void instanceInit(GTypeInstance* instance, gpointer klass) {
  reinterpret_cast<GstFfglSource*>(instance)->state = new State(reinterpret_cast<GstFfglSourceClass*>(klass)->desc);
}

void classInit(gpointer klass, gpointer data) {
  auto* desc = static_cast<LibraryDesc*>(data);
  reinterpret_cast<GstFfglSourceClass*>(klass)->desc = desc;
  parentClass = static_cast<GstGLBaseSrcClass*>(g_type_class_peek_parent(klass));

  GObjectClass* oc = G_OBJECT_CLASS(klass);
  GstElementClass* ec = GST_ELEMENT_CLASS(klass);
  GstGLBaseSrcClass* bc = GST_GL_BASE_SRC_CLASS(klass);
  oc->set_property = setProperty;
  oc->get_property = getProperty;
  oc->finalize = finalize;

  setLibraryMetadata(ec, *desc, "Source/Video");
  // RGBA GL memory in a 2D target, sizes from 1 to 16384 per side and rates up to 1000 fps.
  GstCaps* caps = gst_caps_from_string(
      "video/x-raw(" GST_CAPS_FEATURE_MEMORY_GL_MEMORY "), format=(string)RGBA, width=(int)[1, 16384], "
      "height=(int)[1, 16384], framerate=(fraction)[0/1, 1000/1], texture-target=(string)2D");
  gst_element_class_add_pad_template(ec, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  // The template keeps its own reference to caps, so this one is dropped.
  gst_caps_unref(caps);

  bc->supported_gl_api = GstGLAPI(GST_GL_API_OPENGL3 | GST_GL_API_OPENGL | GST_GL_API_GLES2);
  bc->gl_start = glStart;
  bc->gl_stop = glStop;
  bc->fill_gl_memory = fillGlMemory;
  // fixate is a GstBaseSrc hook, set on that class view of klass.
  GST_BASE_SRC_CLASS(klass)->fixate = fixate;

  installParamProperties(oc, desc);
}

}  // namespace

// The same registration pattern as the filter, on the GL base source type.
GType registerSourceType(LibraryDesc* desc) {
  GTypeInfo info{};
  info.class_size = sizeof(GstFfglSourceClass);
  info.class_init = classInit;
  info.class_data = desc;
  info.instance_size = sizeof(GstFfglSource);
  info.instance_init = instanceInit;
  return g_type_register_static(GST_TYPE_GL_BASE_SRC, desc->typeName.c_str(), &info, GTypeFlags(0));
}

}  // namespace gstffgl

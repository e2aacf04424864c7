/*
 * Holds the GL helpers that the filter and source elements share. There is a fragment shader for
 * plugin output and a routine that links it with GStreamer's default vertex stage. RGBA8 textures
 * are allocated through GStreamer's GL memory allocator. A nearest-filter sampler object is built
 * from entry points looked up by name. The start-time context check loads the host's GL functions,
 * and class metadata is filled from a library description. NearestSampler::make stores the delete
 * entry point so that release can free the sampler later, and startPluginGl must return true
 * before the loaded GlFuncs are used.
 */
#include "gst/gl_element.h"

#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <string>

// The category is defined and initialised in the plugin entry; GST_CAT_DEFAULT routes this file's
// GST_ELEMENT_ERROR and logging to it.
GST_DEBUG_CATEGORY_EXTERN(gst_ffgl_debug);
#define GST_CAT_DEFAULT gst_ffgl_debug

namespace gstffgl {

// Worked example: a texel (0.25, 0.1, 0.0, 0.5) comes out as (0.5, 0.2, 0.0, 0.5); min clamps
// channels that rounding left above alpha, and the y flip maps v 0 to 1.
const char* const kFromPluginShader =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D tex;\n"
    "void main() {\n"
    "  vec4 c = texture2D(tex, vec2(v_texcoord.x, 1.0 - v_texcoord.y));\n"
    "  gl_FragColor = c.a > 0.0001 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);\n"
    "}\n";

GstGLShader* makeShader(GstGLContext* context, const char* fragment, GError** error) {
  GstGLSLStage* vert = gst_glsl_stage_new_default_vertex(context);
  GstGLSLStage* frag = gst_glsl_stage_new_with_string(context, GL_FRAGMENT_SHADER, GST_GLSL_VERSION_NONE,
                                                      GstGLSLProfile(GST_GLSL_PROFILE_ES | GST_GLSL_PROFILE_COMPATIBILITY),
                                                      fragment);
  // Links both stages into one program; on failure the result is null and error carries
  // GStreamer's message.
  return gst_gl_shader_new_link_with_stages(context, error, vert, frag, NULL);
}

GstGLMemory* allocRgbaTexture(GstGLContext* context, int w, int h) {
  GstVideoInfo info;
  // The video info only carries the w x h RGBA layout for the allocation parameters; no buffer is
  // mapped.
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, guint(w), guint(h));
  GstGLMemoryAllocator* alloc = gst_gl_memory_allocator_get_default(context);
  GstGLVideoAllocationParams* params =
      gst_gl_video_allocation_params_new(context, NULL, &info, 0, NULL, GST_GL_TEXTURE_TARGET_2D, GST_GL_RGBA8);
  GstGLMemory* mem = reinterpret_cast<GstGLMemory*>(gst_gl_base_memory_alloc(
      GST_GL_BASE_MEMORY_ALLOCATOR_CAST(alloc), reinterpret_cast<GstGLAllocationParams*>(params)));
  // The parameters and the allocator reference are dropped once the memory exists.
  gst_gl_allocation_params_free(reinterpret_cast<GstGLAllocationParams*>(params));
  gst_object_unref(alloc);
  return mem;
}

bool NearestSampler::make(GstGLContext* context) {
  // Releasing first keeps a second make from leaking the earlier sampler.
  release();
  // Sampler objects are looked up by name, so a context without them makes make return false
  // before any call.
  auto gen = reinterpret_cast<void(FX_GL_CALL*)(GLsizei, GLuint*)>(
      gst_gl_context_get_proc_address(context, "glGenSamplers"));
  auto param = reinterpret_cast<void(FX_GL_CALL*)(GLuint, GLenum, GLint)>(
      gst_gl_context_get_proc_address(context, "glSamplerParameteri"));
  // Kept so release can delete the sampler without looking the entry point up again.
  delete_ = reinterpret_cast<void(FX_GL_CALL*)(int, const unsigned int*)>(
      gst_gl_context_get_proc_address(context, "glDeleteSamplers"));
  if (!gen || !param || !delete_) return false;
  gen(1, &sampler_);
  param(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  param(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  param(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  param(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Zero means glGenSamplers produced no name, and bind would then bind the default state.
  return sampler_ != 0;
}

void NearestSampler::release() {
  // With no sampler or no delete entry point only the name is reset, so release is harmless before
  // make or twice in a row.
  if (sampler_ && delete_) delete_(1, &sampler_);
  sampler_ = 0;
}

bool startPluginGl(GstElement* element, GstGLContext* context, const LibraryDesc& desc, host::GlFuncs& gl) {
  const GstGLAPI api = gst_gl_context_get_gl_api(context);
  gint major = 0, minor = 0;
  gst_gl_context_get_gl_version(context, &major, &minor);
  // The version is packed as major * 100 + minor: 4.1 gives 401 and passes, 3.3 gives 303 and
  // fails, 4.6 gives 406 and passes. The API must include OpenGL 3 as well, so a GLES context is
  // refused whatever its version.
  if (!(api & GST_GL_API_OPENGL3) || major * 100 + minor < 401) {
    gchar* apiName = gst_gl_api_to_string(api);
    GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS,
                      ("%s needs an OpenGL 4.1 core context; GStreamer gave it %s %d.%d. Run with "
                       "GST_GL_API=opengl3 (headless: GST_GL_API=opengl3 GST_GL_PLATFORM=egl GST_GL_WINDOW=egl-device).",
                       desc.pluginName.c_str(), apiName, major, minor),
                      (NULL));
    g_free(apiName);
    return false;
  }
  std::string missing;
  // The context travels as an opaque pointer, so GlFuncs::load needs no GStreamer type; missing
  // receives the text posted when a function cannot be found.
  if (!gl.load([](const char* name, void* ctx) { return gst_gl_context_get_proc_address(GST_GL_CONTEXT(ctx), name); },
               context, missing)) {
    GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("%s", missing.c_str()), (NULL));
    return false;
  }
  return true;
}

void setLibraryMetadata(GstElementClass* ec, const LibraryDesc& desc, const char* klass) {
  // An empty description falls back to the plugin name, and an empty author to "unknown".
  const std::string description = desc.description.empty() ? desc.pluginName : desc.description;
  gst_element_class_set_metadata(ec, desc.pluginName.c_str(), klass, description.c_str(),
                                 desc.about.empty() ? "unknown" : desc.about.c_str());
  // The unique ID and library path are always added; the version is added only when the library
  // reported one.
  gst_element_class_add_metadata(ec, "ffgl-unique-id", desc.uniqueId.c_str());
  if (!desc.version.empty()) gst_element_class_add_metadata(ec, "ffgl-version", desc.version.c_str());
  gst_element_class_add_metadata(ec, "ffgl-library", desc.path.c_str());
}

}  // namespace gstffgl

#include "obs/ffgl_filter.h"

#include <graphics/graphics.h>
#include <graphics/vec4.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "ffgl/gl_loader.h"
#include "host/core/plugin_call.h"
#include "host/gl_funcs.h"
#include "obs/gl_bridge.h"

namespace obsffgl {

namespace {

// Per filter. The values are shared between OBS's UI thread (settings,
// buttons) and its graphics thread; everything else belongs to the graphics
// thread.
struct Filter {
  FilterType* type = nullptr;
  obs_source_t* source = nullptr;

  std::mutex mu;
  std::vector<float> values;         // host values of the parameters
  std::vector<char> dirty;           // to be sent before the next frame
  std::vector<char> pulse;           // event fired, not yet sent
  std::vector<std::string> display;  // the plugin's text for each value, once known

  int sourceWidth = 1280, sourceHeight = 720;  // an input's size, from its settings

  // Graphics thread.
  void* instance = nullptr;
  bool instanceRefused = false;      // logged once; not tried again at this size
  bool refusing = false;             // the plugin refused the last frame
  int width = 0, height = 0;
  GlBridge gl;
  gs_texrender_t* texrender = nullptr;
  gs_texture_t* output = nullptr;  // what the plugin draws into: premultiplied, bottom row first
  std::vector<float> sendValues;
  std::vector<char> sendMask, pulsed;
  ffgl::TextureInfo texInfo{};
};

const LibraryDesc& descOf(const Filter* f) { return *f->type->desc; }

const char* logName(const Filter* f) { return descOf(f).pluginName.c_str(); }

// ---- settings (UI thread) ----

float optionValue(const ParamDesc& d, const char* element) {
  for (size_t e = 0; element && e < d.info.elementNames.size(); ++e)
    if (d.info.elementNames[e] == element) return d.info.elementValues[e];
  return d.info.elementValues[size_t(d.defaultElement)];
}

void getDefaults(void* typeData, obs_data_t* settings) {
  const FilterType* type = static_cast<FilterType*>(typeData);
  const LibraryDesc& desc = *type->desc;
  if (type->source) {
    obs_data_set_default_int(settings, kWidthKey, 1280);
    obs_data_set_default_int(settings, kHeightKey, 720);
  }
  for (size_t k = 0; k < desc.params.size(); ++k) {
    const ParamDesc& d = desc.params[k];
    const char* key = type->keys[k].c_str();
    switch (d.kind) {
      case PropKind::Slider:
      case PropKind::Number:
        obs_data_set_default_double(settings, key, std::fmin(std::fmax(double(d.info.defaultValue), d.min), d.max));
        break;
      case PropKind::Switch:
        obs_data_set_default_bool(settings, key, d.info.defaultValue >= 0.5f);
        break;
      case PropKind::Option:
        obs_data_set_default_string(settings, key, d.info.elementNames[size_t(d.defaultElement)].c_str());
        break;
      case PropKind::Event:
        break;
    }
  }
}

void update(void* data, obs_data_t* settings) {
  Filter* f = static_cast<Filter*>(data);
  const FilterType* type = f->type;
  const LibraryDesc& desc = *type->desc;
  std::lock_guard<std::mutex> lock(f->mu);
  if (type->source) {
    f->sourceWidth = int(std::clamp<long long>(obs_data_get_int(settings, kWidthKey), 1, 16384));
    f->sourceHeight = int(std::clamp<long long>(obs_data_get_int(settings, kHeightKey), 1, 16384));
  }
  for (size_t k = 0; k < desc.params.size(); ++k) {
    const ParamDesc& d = desc.params[k];
    const char* key = type->keys[k].c_str();
    float v = f->values[k];
    switch (d.kind) {
      case PropKind::Slider:
      case PropKind::Number:
        v = float(obs_data_get_double(settings, key));
        break;
      case PropKind::Switch:
        v = obs_data_get_bool(settings, key) ? 1.0f : 0.0f;
        break;
      case PropKind::Option:
        v = optionValue(d, obs_data_get_string(settings, key));
        break;
      case PropKind::Event:
        continue;
    }
    if (v != f->values[k]) {
      f->values[k] = v;
      f->dirty[k] = 1;
    }
  }
}

bool fireEvent(obs_properties_t*, obs_property_t* property, void* data) {
  Filter* f = static_cast<Filter*>(data);
  if (!f) return false;
  const char* name = obs_property_name(property);
  std::lock_guard<std::mutex> lock(f->mu);
  for (size_t k = 0; k < f->type->keys.size(); ++k)
    if (f->type->keys[k] == name) f->pulse[k] = 1;
  return false;
}

std::string longDescription(const ParamDesc& d, const std::string& display) {
  std::string text;
  switch (d.kind) {
    case PropKind::Slider:
      text = "0..1 as the plugin stores it";
      if (!display.empty()) text += "; the plugin shows the current value as " + display;
      break;
    case PropKind::Number:
      text = "the value as the plugin stores it";
      break;
    default:
      break;
  }
  if (!d.info.group.empty()) text += (text.empty() ? "" : "; ") + std::string("group ") + d.info.group;
  return text;
}

obs_properties_t* getProperties(void* data, void* typeData) {
  Filter* f = static_cast<Filter*>(data);
  const FilterType* type = static_cast<FilterType*>(typeData);
  const LibraryDesc& desc = *type->desc;
  obs_properties_t* props = obs_properties_create();
  std::vector<std::string> display;
  if (f) {
    std::lock_guard<std::mutex> lock(f->mu);
    display = f->display;
  }
  if (type->source) {
    obs_properties_add_int(props, kWidthKey, "Width", 1, 16384, 1);
    obs_properties_add_int(props, kHeightKey, "Height", 1, 16384, 1);
  }
  std::vector<std::pair<std::string, obs_properties_t*>> groups;
  for (size_t k = 0; k < desc.params.size(); ++k) {
    const ParamDesc& d = desc.params[k];
    obs_properties_t* into = props;
    if (!d.info.group.empty()) {
      into = nullptr;
      for (auto& g : groups)
        if (g.first == d.info.group) into = g.second;
      if (!into) {
        into = obs_properties_create();
        obs_properties_add_group(props, ("group:" + d.info.group).c_str(), d.info.group.c_str(), OBS_GROUP_NORMAL,
                                 into);
        groups.emplace_back(d.info.group, into);
      }
    }
    const char* key = type->keys[k].c_str();
    const char* label = d.info.name.c_str();
    obs_property_t* p = nullptr;
    switch (d.kind) {
      case PropKind::Slider:
        p = obs_properties_add_float_slider(into, key, label, 0.0, 1.0, 0.001);
        break;
      case PropKind::Number:
        p = obs_properties_add_float(into, key, label, d.min, d.max, d.info.type == ffgl::kTypeInteger ? 1.0 : 0.001);
        break;
      case PropKind::Switch:
        p = obs_properties_add_bool(into, key, label);
        break;
      case PropKind::Event:
        p = obs_properties_add_button2(into, key, label, fireEvent, f);
        break;
      case PropKind::Option:
        p = obs_properties_add_list(into, key, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        for (const std::string& e : d.info.elementNames) obs_property_list_add_string(p, e.c_str(), e.c_str());
        break;
    }
    std::string text = longDescription(d, k < display.size() ? display[k] : std::string());
    if (p && !text.empty()) obs_property_set_long_description(p, text.c_str());
  }
  return props;
}

// ---- graphics thread ----

void deinstantiate(Filter* f) {
  if (!f->instance) return;
  host::handOverState(host::glewFuncs(), 0, {0, 0, uint32_t(f->width), uint32_t(f->height)});
  descOf(f).lib.deinstantiate(f->instance);
  f->instance = nullptr;
}

// Makes (or resizes) the instance and our textures for a `w` x `h` source,
// with OBS's GL state saved around every raw GL call. False while the filter
// cannot draw (it then passes the source through).
bool prepare(Filter* f, int w, int h) {
  if (f->instance && f->width == w && f->height == h) return true;
  if (f->instanceRefused && f->width == w && f->height == h) return false;
  if (!ffgl::loadGLOnce()) {
    if (!f->instanceRefused) blog(LOG_WARNING, "[ffgl] %s: cannot load the GL entry points", logName(f));
    f->instanceRefused = true;
    f->width = w;
    f->height = h;
    return false;
  }
  if (!f->texrender) f->texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  if (f->output) gs_texture_destroy(f->output);
  // Plain RGBA8, as FFGL plugins draw: the stored values are the plugin's.
  f->output = gs_texture_create(uint32_t(w), uint32_t(h), GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);

  host::SavedGlState saved;
  saved.save(host::glewFuncs());
  const char* error = nullptr;
  bool ok = f->output && (f->gl.ready() || f->gl.init(&error)) &&
            f->gl.resize(w, h, *static_cast<GLuint*>(gs_texture_get_obj(f->output)));
  if (!ok && !error) error = "cannot allocate its textures";
  if (ok) {
    ffgl::Viewport vp{0, 0, uint32_t(w), uint32_t(h)};
    if (f->instance) {
      host::handOverState(host::glewFuncs(), f->gl.outputFramebuffer(), vp);
      if (descOf(f).lib.callP(ffgl::kResize, &vp, f->instance) != ffgl::kSuccess) deinstantiate(f);
    }
    if (!f->instance) {
      host::handOverState(host::glewFuncs(), f->gl.outputFramebuffer(), vp);
      std::string refusal;
      f->instance = descOf(f).lib.instantiate(uint32_t(w), uint32_t(h), refusal);
      if (!f->instance) {
        ok = false;
        error = "the plugin refused to instantiate";
      } else {
        // A new instance starts from the plugin's defaults: send every value.
        std::lock_guard<std::mutex> lock(f->mu);
        for (char& d : f->dirty) d = 1;
      }
    }
  }
  saved.restore(host::glewFuncs());
  f->width = w;
  f->height = h;
  f->instanceRefused = !ok;
  if (!ok) blog(LOG_WARNING, "[ffgl] %s at %dx%d: %s; the source shows through", logName(f), w, h, error);
  return ok;
}

// Sends the values changed since the last frame, fires pending events and
// asks the plugin for the changed values' display texts.
void applyPending(Filter* f) {
  const LibraryDesc& desc = descOf(f);
  const size_t n = desc.params.size();
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(f->mu);
    for (size_t k = 0; k < n; ++k) {
      f->sendMask[k] = f->dirty[k];
      f->sendValues[k] = f->values[k];
      f->pulsed[k] = f->pulse[k];
      any = any || f->dirty[k] || f->pulse[k];
      f->dirty[k] = f->pulse[k] = 0;
    }
  }
  if (!any) return;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t index = desc.params[k].info.index;
    if (f->pulsed[k]) desc.lib.setFloat(f->instance, index, 1.0f);
    else if (f->sendMask[k]) desc.lib.setFloat(f->instance, index, f->sendValues[k]);
  }
  // Only on a change, never per frame.
  for (size_t k = 0; k < n; ++k) {
    if (!f->sendMask[k] || desc.params[k].kind != PropKind::Slider) continue;
    std::string text = desc.lib.displayText(f->instance, desc.params[k].info.index);
    std::lock_guard<std::mutex> lock(f->mu);
    f->display[k] = std::move(text);
  }
}

void endPulses(Filter* f) {
  const LibraryDesc& desc = descOf(f);
  for (size_t k = 0; k < f->pulsed.size(); ++k)
    if (f->pulsed[k]) {
      desc.lib.setFloat(f->instance, desc.params[k].info.index, 0.0f);
      f->pulsed[k] = 0;
    }
}

void drawTexture(gs_effect_t* effect, gs_texture_t* tex, uint32_t flip, int w, int h) {
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  // The stored bytes as they are: decoding on read and encoding on write
  // would change the colours of pixels that are not fully opaque.
  const bool previous = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_effect_set_texture(image, tex);
  while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(tex, flip, uint32_t(w), uint32_t(h));
  gs_enable_framebuffer_srgb(previous);
}

// The source as it is, for a frame the plugin refused.
void drawSource(gs_texture_t* tex, int w, int h) { drawTexture(obs_get_base_effect(OBS_EFFECT_DEFAULT), tex, 0, w, h); }

// The plugin's output (premultiplied, bottom row first) as straight alpha with
// the top row first, in the draw that shows it: OBS's own effect for
// premultiplied textures divides the alpha out (where it is above 0).
void drawPluginOutput(Filter* f, int w, int h) {
  drawTexture(obs_get_base_effect(OBS_EFFECT_PREMULTIPLIED_ALPHA), f->output, GS_FLIP_V, w, h);
}

// Calls the plugin with `inputCount` inputs (0 or 1: the plugin's input
// texture) into our output; OBS's GL state is put back after. True when the
// plugin drew the frame.
bool processFrame(Filter* f, GLuint obsInput, int w, int h) {
  const LibraryDesc& desc = descOf(f);
  const host::GlFuncs& gl = host::glewFuncs();
  host::SavedGlState saved;
  saved.save(gl);
  if (obsInput) f->gl.toPlugin(obsInput);
  const GLuint fbo = f->gl.outputFramebuffer();
  host::handOverState(gl, fbo, {0, 0, uint32_t(w), uint32_t(h)});
  applyPending(f);
  f->texInfo = {uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h), f->gl.inputTexture()};
  host::FrameCall frame;
  frame.seconds = double(obs_get_video_frame_time()) / 1e9;  // nanoseconds
  frame.inputs = &f->texInfo;
  frame.inputCount = obsInput ? 1u : 0u;
  frame.framebuffer = fbo;
  frame.viewport = {0, 0, uint32_t(w), uint32_t(h)};
  const bool ok = host::callFrame(desc.lib, f->instance, gl, frame) == ffgl::kSuccess;
  endPulses(f);
  saved.restore(gl);
  if (!ok && !f->refusing) blog(LOG_WARNING, "[ffgl] %s refused a frame; %s", logName(f),
                                obsInput ? "the source shows through" : "nothing is drawn");
  f->refusing = !ok;
  return ok;
}

void sourceRender(void* data, gs_effect_t*) {
  Filter* f = static_cast<Filter*>(data);
  int w, h;
  {
    std::lock_guard<std::mutex> lock(f->mu);
    w = f->sourceWidth;
    h = f->sourceHeight;
  }
  if (!prepare(f, w, h)) return;
  if (processFrame(f, 0, w, h)) drawPluginOutput(f, w, h);
}

uint32_t sourceWidth(void* data) {
  Filter* f = static_cast<Filter*>(data);
  std::lock_guard<std::mutex> lock(f->mu);
  return uint32_t(f->sourceWidth);
}

uint32_t sourceHeight(void* data) {
  Filter* f = static_cast<Filter*>(data);
  std::lock_guard<std::mutex> lock(f->mu);
  return uint32_t(f->sourceHeight);
}

void videoRender(void* data, gs_effect_t*) {
  Filter* f = static_cast<Filter*>(data);
  obs_source_t* target = obs_filter_get_target(f->source);
  obs_source_t* parent = obs_filter_get_parent(f->source);
  const int w = target ? int(obs_source_get_base_width(target)) : 0;
  const int h = target ? int(obs_source_get_base_height(target)) : 0;
  // A filter being removed loses its parent and target while OBS may still
  // be drawing it: nothing to draw then (OBS's own filters do the same).
  if (!target || !parent) return;
  if (w <= 0 || h <= 0 || !prepare(f, w, h)) {
    if (obs_filter_get_parent(f->source)) obs_source_skip_video_filter(f->source);
    return;
  }

  // The source (and the filters before this one) into a texture of ours.
  gs_texrender_reset(f->texrender);
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  bool drawn = false;
  if (gs_texrender_begin(f->texrender, uint32_t(w), uint32_t(h))) {
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
    // Read again: the filter may have been removed since (see above).
    if (obs_filter_get_parent(f->source)) obs_source_skip_video_filter(f->source);
    gs_texrender_end(f->texrender);
    drawn = true;
  }
  gs_blend_state_pop();
  gs_texture_t* input = drawn ? gs_texrender_get_texture(f->texrender) : nullptr;
  if (!input) return;

  const bool ok = processFrame(f, *static_cast<GLuint*>(gs_texture_get_obj(input)), w, h);
  if (ok) drawPluginOutput(f, w, h);
  else drawSource(input, w, h);
}

// ---- life ----

const char* getName(void* typeData) { return static_cast<FilterType*>(typeData)->desc->pluginName.c_str(); }

void* create(obs_data_t* settings, obs_source_t* source) {
  auto* type = static_cast<FilterType*>(obs_source_get_type_data(source));
  Filter* f = new Filter;
  f->type = type;
  f->source = source;
  const size_t n = type->desc->params.size();
  f->values.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const ParamDesc& d = type->desc->params[k];
    f->values[k] = d.kind == PropKind::Event ? 0.0f : d.info.defaultValue;
  }
  f->dirty.assign(n, 0);
  f->pulse.assign(n, 0);
  f->display.resize(n);
  f->sendValues.assign(n, 0.0f);
  f->sendMask.assign(n, 0);
  f->pulsed.assign(n, 0);
  update(f, settings);
  return f;
}

void destroy(void* data) {
  Filter* f = static_cast<Filter*>(data);
  obs_enter_graphics();
  if (f->gl.ready() || f->instance) {
    host::SavedGlState saved;
    saved.save(host::glewFuncs());
    deinstantiate(f);
    f->gl.release();
    saved.restore(host::glewFuncs());
  }
  if (f->texrender) gs_texrender_destroy(f->texrender);
  if (f->output) gs_texture_destroy(f->output);
  obs_leave_graphics();
  delete f;
}

void freeType(void* typeData) { delete static_cast<FilterType*>(typeData); }

std::string uniqueKey(const std::string& name, uint32_t index, const std::vector<std::string>& taken) {
  std::string key = name.empty() ? "parameter " + std::to_string(index) : name;
  for (const std::string& t : taken)
    if (t == key) return uniqueKey(key + " #" + std::to_string(index), index, taken);
  return key;
}

}  // namespace

std::string filterId(const std::string& uniqueId) {
  std::string id = "ffgl_";
  char hex[3];
  for (size_t i = 0; i < 4; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", i < uniqueId.size() ? unsigned(uint8_t(uniqueId[i])) : 0u);
    id += hex;
  }
  return id;
}

void describeFilterType(FilterType& type) {
  type.id = filterId(type.desc->uniqueId);
  type.keys.clear();
  for (const ParamDesc& d : type.desc->params) type.keys.push_back(uniqueKey(d.info.name, d.info.index, type.keys));
  obs_source_info& info = type.info;
  info = {};
  info.id = type.id.c_str();
  info.type = type.source ? OBS_SOURCE_TYPE_INPUT : OBS_SOURCE_TYPE_FILTER;
  // An input draws itself: with OBS's default effect active around it, the
  // draw of the plugin's picture would be refused.
  info.output_flags = type.source ? OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW : OBS_SOURCE_VIDEO;
  info.get_name = getName;
  info.create = create;
  info.destroy = destroy;
  info.update = update;
  info.video_render = type.source ? sourceRender : videoRender;
  if (type.source) {
    info.get_width = sourceWidth;
    info.get_height = sourceHeight;
  }
  info.get_defaults2 = getDefaults;
  info.get_properties2 = getProperties;
  info.type_data = &type;
  info.free_type_data = freeType;
}

}  // namespace obsffgl

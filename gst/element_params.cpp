/*
 * Keeps one element's host-side values for an FFGL library's parameters and installs those
 * parameters as GObject properties. set and get can run on any thread under mu_. They convert each
 * property type (double, boolean, enum) to and from the float the plugin stores. set marks the
 * slot dirty or, for an event, pending. On the GL thread, resendAll re-marks everything ever set
 * once a new instance exists. applyPending snapshots and clears the marks under the lock and then
 * calls setFloat outside it, and endPulses sends 0 for each fired event after the frame. Property
 * ids are kPropFirstParam plus the parameter's index, fixed by installParamProperties.
 */
#include "gst/element_params.h"

#include <gst/gst.h>

#include <cmath>
#include <string>

namespace gstffgl {

// Events start at 0 whatever default the description holds, so an event reads 1 only during the
// frame it fires in. Every per-parameter vector gets length n, which all later loops rely on.
ParamValues::ParamValues(const LibraryDesc* desc) : desc_(desc) {
  const size_t n = desc->params.size();
  values_.resize(n);
  for (size_t k = 0; k < n; ++k)
    values_[k] = desc->params[k].kind == PropKind::Event ? 0.0f : desc->params[k].info.defaultValue;
  dirty_.assign(n, 0);
  everSet_.assign(n, 0);
  pulse_.assign(n, 0);
  sendValues_.assign(n, 0.0f);
  sendMask_.assign(n, 0);
  pulsed_.assign(n, 0);
}

void ParamValues::set(GObject* obj, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == kPropBpm) {
    std::lock_guard<std::mutex> lock(mu_);
    bpm_ = g_value_get_double(value);
    return;
  }
  // An id below kPropFirstParam wraps k to a huge unsigned value, so the explicit id check covers
  // it; k >= size catches ids past the last parameter.
  size_t k = id - kPropFirstParam;
  if (id < kPropFirstParam || k >= desc_->params.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec);
    return;
  }
  const ParamDesc& d = desc_->params[k];
  float v = 0.0f;
  bool fire = false;
  switch (d.kind) {
    case PropKind::Slider:
    case PropKind::Number:
      v = float(g_value_get_double(value));
      break;
    case PropKind::Switch:
      v = g_value_get_boolean(value) ? 1.0f : 0.0f;
      break;
    case PropKind::Event:
      // Setting an event to FALSE changes nothing, and a pulse already pending still fires.
      fire = g_value_get_boolean(value);
      if (!fire) return;
      v = 1.0f;
      break;
    case PropKind::Option: {
      gint e = g_value_get_enum(value);
      // An enum index outside the element list is ignored and the previous value stays.
      if (e < 0 || size_t(e) >= d.info.elementValues.size()) return;
      v = d.info.elementValues[size_t(e)];
      break;
    }
  }
  // Events only touch pulse_, never values_ or everSet_, so resendAll never replays an event to a
  // new instance.
  std::lock_guard<std::mutex> lock(mu_);
  if (fire) {
    pulse_[k] = 1;
  } else {
    values_[k] = v;
    dirty_[k] = 1;
    everSet_[k] = 1;
  }
}

void ParamValues::get(GObject* obj, guint id, GValue* value, GParamSpec* pspec) {
  std::lock_guard<std::mutex> lock(mu_);
  if (id == kPropBpm) {
    g_value_set_double(value, bpm_);
    return;
  }
  size_t k = id - kPropFirstParam;
  if (id < kPropFirstParam || k >= desc_->params.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec);
    return;
  }
  const ParamDesc& d = desc_->params[k];
  float v = values_[k];
  switch (d.kind) {
    case PropKind::Slider:
    case PropKind::Number:
      g_value_set_double(value, double(v));
      break;
    case PropKind::Switch:
      g_value_set_boolean(value, v >= 0.5f);
      break;
    case PropKind::Event:
      // An event reads TRUE only between its set and the next applyPending.
      g_value_set_boolean(value, pulse_[k] != 0);
      break;
    case PropKind::Option: {
      // Maps the stored float back to the element with the nearest value. Ties keep the lower
      // index, and an empty list yields 0. For example, values {0, 0.5, 1} with 0.4 stored give
      // index 1.
      int best = 0;
      float bestDist = INFINITY;
      for (size_t e = 0; e < d.info.elementValues.size(); ++e) {
        float dist = std::fabs(d.info.elementValues[e] - v);
        if (dist < bestDist) {
          bestDist = dist;
          best = int(e);
        }
      }
      g_value_set_enum(value, best);
      break;
    }
  }
}

double ParamValues::bpm() {
  std::lock_guard<std::mutex> lock(mu_);
  return bpm_;
}

void ParamValues::resendAll() {
  std::lock_guard<std::mutex> lock(mu_);
  // Re-marks only values set since construction, never ones still at their default; slots already
  // dirty stay dirty.
  for (size_t k = 0; k < dirty_.size(); ++k) dirty_[k] = dirty_[k] || everSet_[k];
}

void ParamValues::applyPending(void* instance) {
  const size_t n = desc_->params.size();
  {
    // The copy into GL-thread buffers is taken under the lock, so setFloat, which calls into the
    // plugin, runs without mu_ and property setters never wait on the plugin.
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t k = 0; k < n; ++k) {
      sendMask_[k] = dirty_[k];
      sendValues_[k] = values_[k];
      dirty_[k] = 0;
      pulsed_[k] = pulse_[k];
      pulse_[k] = 0;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    const uint32_t index = desc_->params[k].info.index;
    // A pulse sends 1 in place of any stored value; set never marks an event dirty, so only the
    // pulse reaches the plugin.
    if (pulsed_[k]) {
      desc_->lib.setFloat(instance, index, 1.0f);
    } else if (sendMask_[k]) {
      desc_->lib.setFloat(instance, index, sendValues_[k]);
    }
  }
}

void ParamValues::endPulses(void* instance) {
  // Sends 0 for each event pulsed by applyPending and clears pulsed_, so a second call sends
  // nothing.
  for (size_t k = 0; k < pulsed_.size(); ++k)
    if (pulsed_[k]) {
      desc_->lib.setFloat(instance, desc_->params[k].info.index, 0.0f);
      pulsed_[k] = 0;
    }
}

namespace {

// For example, group "Color" gives " (group Color)"; an empty group gives nothing.
std::string groupText(const ParamDesc& d) { return d.info.group.empty() ? "" : " (group " + d.info.group + ")"; }

std::string blurbOf(const ParamDesc& d) {
  std::string b = d.info.name + groupText(d);
  switch (d.kind) {
    case PropKind::Slider:
      return b + ": slider, 0..1 as the plugin stores it; its display text maps that to the plugin's own units";
    case PropKind::Number:
      return b + ": number as the plugin stores it";
    case PropKind::Switch:
      return b + ": switch";
    case PropKind::Event:
      return b + ": event; setting TRUE fires it once, on the next frame";
    case PropKind::Option:
      return b + ": option list";
  }
  return b;
}

}  // namespace

// The class's inherited property names are collected first, so assignPropertyNames can keep
// parameter names clear of them.
void installParamProperties(GObjectClass* oc, LibraryDesc* desc) {
  std::vector<std::string> taken;
  guint count = 0;
  GParamSpec** inherited = g_object_class_list_properties(oc, &count);
  for (guint i = 0; i < count; ++i) taken.push_back(g_param_spec_get_name(inherited[i]));
  g_free(inherited);
  assignPropertyNames(*desc, taken);
  // Blurbs and enum type names are stored in desc because G_PARAM_STATIC_STRINGS and
  // g_enum_register_static keep the pointers, so the strings must live as long as the class.
  desc->blurbs.assign(desc->params.size(), std::string());
  desc->enumTypeNames.assign(desc->params.size(), std::string());

  // Controllable and mutable while playing, so values may change with the pipeline running.
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE |
                                 GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      oc, kPropBpm,
      g_param_spec_double("bpm", "BPM", "Tempo of the beat the plugin is given, in beats per minute", 1.0, 999.0,
                          120.0, flags));

  for (size_t k = 0; k < desc->params.size(); ++k) {
    ParamDesc& d = desc->params[k];
    desc->blurbs[k] = blurbOf(d);
    const char* name = d.settingName.c_str();
    const char* nick = d.info.name.c_str();
    const char* blurb = desc->blurbs[k].c_str();
    GParamSpec* pspec = nullptr;
    switch (d.kind) {
      case PropKind::Slider:
      case PropKind::Number: {
        // The default is clamped into [min, max] because a GParamSpec needs its default inside its
        // range; for example, default 2 with max 1 becomes 1.
        double def = double(d.info.defaultValue);
        if (def < d.min) def = d.min;
        if (def > d.max) def = d.max;
        pspec = g_param_spec_double(name, nick, blurb, d.min, d.max, def, flags);
        break;
      }
      case PropKind::Switch:
        pspec = g_param_spec_boolean(name, nick, blurb, d.info.defaultValue >= 0.5f, flags);
        break;
      case PropKind::Event:
        pspec = g_param_spec_boolean(name, nick, blurb, FALSE, flags);
        break;
      case PropKind::Option: {
        // The array is zero-terminated as g_enum_register_static needs and is kept for the type's
        // lifetime.
        auto* values = new GEnumValue[d.nicks.size() + 1];
        for (size_t e = 0; e < d.nicks.size(); ++e)
          values[e] = GEnumValue{gint(e), d.info.elementNames[e].c_str(), d.nicks[e].c_str()};
        values[d.nicks.size()] = GEnumValue{0, nullptr, nullptr};
        // The type's name plus a dash and the setting name, so each class and parameter gets its
        // own enum type.
        desc->enumTypeNames[k] = desc->typeName + "-" + d.settingName;
        GType enumType = g_enum_register_static(desc->enumTypeNames[k].c_str(), values);
        pspec = g_param_spec_enum(name, nick, blurb, enumType, d.defaultElement, flags);
        break;
      }
    }
    // The id kPropFirstParam + k is exactly what set and get subtract back to k.
    g_object_class_install_property(oc, guint(kPropFirstParam + k), pspec);
  }
}

}  // namespace gstffgl

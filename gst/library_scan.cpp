#include "gst/library_scan.h"

#include <cmath>
#include <set>

#include "host/library_file.h"

namespace gstffgl {

std::string dashedLower(const std::string& text) {
  std::string out;
  bool dash = false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      out += char(c);
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (dash && !out.empty()) out += '-';
      out += char(c - 'A' + 'a');
      dash = false;
    } else {
      dash = true;
    }
  }
  return out;
}

namespace {

bool describeParam(const host::ParamInfo& p, ParamDesc& d) {
  d.info = p;
  switch (p.type) {
    case ffgl::kTypeBoolean:
      d.kind = PropKind::Switch;
      return true;
    case ffgl::kTypeEvent:
      d.kind = PropKind::Event;
      return true;
    case ffgl::kTypeOption: {
      if (p.elementNames.empty()) return false;
      d.kind = PropKind::Option;
      std::set<std::string> seen;
      float best = INFINITY;
      for (size_t e = 0; e < p.elementNames.size(); ++e) {
        std::string nick = dashedLower(p.elementNames[e]);
        if (nick.empty() || seen.count(nick)) nick = "element-" + std::to_string(e);
        seen.insert(nick);
        d.nicks.push_back(nick);
        float dist = std::fabs(p.elementValues[e] - p.defaultValue);
        if (dist < best) {
          best = dist;
          d.defaultElement = int(e);
        }
      }
      return true;
    }
    case ffgl::kTypeText:
    case ffgl::kTypeFile:
    case ffgl::kTypeBuffer:
      return false;  // no float value to carry
    case ffgl::kTypeStandard:
      d.kind = PropKind::Slider;
      return true;
    default:
      // Colours, positions, integers: numbers in their range (0..1 without one).
      d.kind = PropKind::Number;
      if (p.hasRange && std::isfinite(p.rangeMin) && std::isfinite(p.rangeMax) && p.rangeMin < p.rangeMax) {
        d.min = p.rangeMin;
        d.max = p.rangeMax;
      }
      return true;
  }
}

}  // namespace

std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason) {
  if (!host::checkLibraryFile(path, reason)) return nullptr;
  auto desc = std::make_unique<LibraryDesc>();
  desc->path = path;
  if (!desc->lib.open(path, reason)) return nullptr;
  const ffgl::PluginInfo& info = desc->lib.info();
  if (info.apiMajorVersion < 2) {
    reason = "'" + path + "' is an FFGL " + std::to_string(info.apiMajorVersion) + " plugin; only FFGL 2 is hosted";
    return nullptr;
  }
  if (info.pluginType != ffgl::kPluginTypeEffect) {
    reason = "'" + path + "' is a " + std::string(info.pluginType == 1 ? "source" : "mixer") +
             " plugin, not an effect";
    return nullptr;
  }
  uint32_t minInputs = desc->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  if (minInputs != ffgl::kFail && minInputs > 1) {
    reason = "'" + path + "' needs " + std::to_string(minInputs) + " inputs; an effect element has one";
    return nullptr;
  }
  desc->pluginName = desc->lib.name();
  desc->uniqueId = desc->lib.uniqueId();
  std::string dashed = dashedLower(desc->pluginName);
  if (dashed.empty()) {
    reason = "'" + path + "' has no usable plugin name";
    return nullptr;
  }
  desc->elementName = "ffgl-" + dashed;
  desc->typeName = "GstFfgl-" + dashed;
  if (const ffgl::PluginExtendedInfo* ext = desc->lib.extendedInfo()) {
    if (ext->description) desc->description = ext->description;
    if (ext->about) desc->about = ext->about;
    desc->version = std::to_string(ext->pluginMajorVersion) + "." + std::to_string(ext->pluginMinorVersion);
  }
  for (const host::ParamInfo& p : desc->lib.queryParameters()) {
    ParamDesc d;
    if (describeParam(p, d)) desc->params.push_back(std::move(d));
  }
  return desc;
}

void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  used.insert("bpm");
  for (ParamDesc& d : desc.params) {
    std::string name = dashedLower(d.info.name);
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "param-" + (name.empty() ? std::to_string(d.info.index) : name);
    if (used.count(name)) name = "param-" + name;
    while (used.count(name)) name += "-" + std::to_string(d.info.index);
    used.insert(name);
    d.propName = name;
  }
}

}  // namespace gstffgl

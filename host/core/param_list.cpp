/*
 * Turns a plugin's queried parameters into host controls and turns typed text into parameter
 * values. describeParams maps each ParamInfo to a ParamDesc by type and drops those without a
 * float value, then assignSettingNames gives each a unique dashed name. resolveParamText checks a
 * typed value against the parameter's elements or its range. dashedLower is the shared name
 * normaliser.
 */
#include "host/core/param_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <strings.h>

namespace host {

std::string dashedLower(const std::string& text) {
  std::string out;
  // `dash` marks a pending separator, written only before the next kept character and only after
  // one exists, so "  A  b!" gives "a-b"; bytes above ASCII count as separators.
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

bool describeParam(const ParamInfo& p, ParamDesc& d) {
  d.info = p;
  switch (p.type) {
    case ffgl::kTypeBoolean:
      d.kind = ParamKind::Switch;
      return true;
    case ffgl::kTypeEvent:
      d.kind = ParamKind::Event;
      return true;
    case ffgl::kTypeOption: {
      if (p.elementNames.empty()) return false;
      d.kind = ParamKind::Option;
      // Element names that dash to nothing or repeat ("Low" and "low!" both give "low") fall back
      // to their position, such as element-1.
      std::set<std::string> seen;
      // The element whose value is nearest the default wins; the strict comparison keeps the first
      // one on a tie.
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
      d.kind = ParamKind::Slider;
      return true;
    default:
      // Colours, positions, integers: numbers in their range (0..1 without one).
      d.kind = ParamKind::Number;
      // A missing, infinite or empty range keeps the 0..1 defaults.
      if (p.hasRange && std::isfinite(p.rangeMin) && std::isfinite(p.rangeMax) && p.rangeMin < p.rangeMax) {
        d.min = p.rangeMin;
        d.max = p.rangeMax;
      }
      return true;
  }
}

}  // namespace

std::vector<ParamDesc> describeParams(const PluginLibrary& lib, const std::vector<std::string>& taken) {
  std::vector<ParamDesc> out;
  for (const ParamInfo& p : lib.queryParameters()) {
    ParamDesc d;
    if (describeParam(p, d)) out.push_back(std::move(d));
  }
  assignSettingNames(out, taken);
  return out;
}

void assignSettingNames(std::vector<ParamDesc>& params, const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  for (ParamDesc& d : params) {
    std::string name = dashedLower(d.info.name);
    // Names must start with a letter: "3D Depth" becomes "param-3d-depth", and an unnamed
    // parameter at index 5 becomes "param-5".
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z'))
      name = "param-" + (name.empty() ? std::to_string(d.info.index) : name);
    // With "speed" taken, a parameter named Speed at index 2 becomes "param-speed", or
    // "param-speed-2" if that is used too.
    if (used.count(name)) name = "param-" + name;
    while (used.count(name)) name += "-" + std::to_string(d.info.index);
    used.insert(name);
    d.settingName = name;
  }
}

std::string elementList(const ParamInfo& p) {
  std::string out;
  for (size_t e = 0; e < p.elementNames.size(); ++e) {
    char value[32];
    // %g keeps values short: 4 prints as 4, 0.25 as 0.25.
    std::snprintf(value, sizeof value, "%g", double(p.elementValues[e]));
    out += (e ? ", " : "") + p.elementNames[e] + " (" + value + ")";
  }
  return out;
}

bool resolveParamText(const ParamInfo& p, const std::string& text, float& out, std::string& error) {
  if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile || p.type == ffgl::kTypeBuffer) {
    error = "'" + p.name + "' is a text parameter; it takes no number";
    return false;
  }
  const bool option = p.type == ffgl::kTypeOption;
  // Names are tried before numbers, so typing "2" picks an element named "2" even when another
  // element's value is 2.
  if (option)
    for (size_t e = 0; e < p.elementNames.size(); ++e)
      if (strcasecmp(p.elementNames[e].c_str(), text.c_str()) == 0) {
        out = p.elementValues[e];
        return true;
      }
  char* end = nullptr;
  const double d = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // The whole text must parse: trailing characters, empty text, inf and nan are not numbers.
  const bool number = !text.empty() && end && *end == '\0' && std::isfinite(d);
  if (option) {
    if (number)
      for (float v : p.elementValues)
        if (double(v) == d || float(d) == v) {
          out = v;
          return true;
        }
    error = "'" + p.name + "' = " + text + " is none of its elements: " + elementList(p);
    return false;
  }
  if (!number) {
    error = "'" + p.name + "': '" + text + "' is not a number";
    return false;
  }
  // Only integer parameters use their own range; any other number must be in 0..1, so 1.5 is
  // refused for a slider.
  const bool ranged = p.type == ffgl::kTypeInteger && p.hasRange && p.rangeMin < p.rangeMax;
  const double lo = ranged ? p.rangeMin : 0.0, hi = ranged ? p.rangeMax : 1.0;
  if (d < lo || d > hi) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "'%s' = %s is out of range %g..%g", p.name.c_str(), text.c_str(), lo, hi);
    error = buf;
    return false;
  }
  out = float(d);
  return true;
}

}  // namespace host

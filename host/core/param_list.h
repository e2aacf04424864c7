// A plugin's parameters as a host presents them to its users: each one's
// kind of control, option elements, default, range and group, with a setting
// name that is valid and unique. Read without any GL context; shared by the
// GStreamer elements (properties) and the OBS filters (settings), and the
// values users type in fxhost.
#pragma once
#include <string>
#include <vector>

#include "host/core/plugin_library.h"

namespace host {

enum class ParamKind { Slider, Number, Switch, Event, Option };

struct ParamDesc {
  ParamInfo info;
  ParamKind kind = ParamKind::Slider;
  std::string settingName;           // lower case with dashes, unique in the plugin
  std::vector<std::string> nicks;    // option elements, lower case with dashes, unique
  double min = 0.0, max = 1.0;       // Slider / Number
  int defaultElement = 0;            // Option: the element nearest the default value
};

// "Zun FX PhoneLCD" -> "zun-fx-phonelcd": letters and digits in lower case,
// every other run of characters one dash, none at either end.
std::string dashedLower(const std::string& text);

// The parameters a host can offer as controls; text, file and buffer
// parameters (no float value to carry) and option lists without elements are
// left out. Setting names are assigned, none of them in `taken`.
std::vector<ParamDesc> describeParams(const PluginLibrary& lib, const std::vector<std::string>& taken = {});

// Gives every parameter a setting name that is valid, unique and not in
// `taken` (names the host itself already uses).
void assignSettingNames(std::vector<ParamDesc>& params, const std::vector<std::string>& taken);

// A value a user typed for `p`, as the host stores it: for an option list an
// element's name (any case) or an element's own value (never its position),
// anything else refused with the list of elements; for other parameters a
// number in 0..1 (in its range for integers). False with a one-line message.
bool resolveParamText(const ParamInfo& p, const std::string& text, float& out, std::string& error);

// "Short (4), Medium (8), Long (16)": an option's elements with their values.
std::string elementList(const ParamInfo& p);

}  // namespace host

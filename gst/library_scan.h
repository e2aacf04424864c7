// Reading from an FFGL 2 effect library, without any GL context, what an
// element needs to be registered: names, metadata and the parameters.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace gstffgl {

enum class PropKind { Slider, Number, Switch, Event, Option };

struct ParamDesc {
  host::ParamInfo info;
  PropKind kind = PropKind::Slider;
  std::string propName;            // lower case with dashes, unique in the element
  std::vector<std::string> nicks;  // option elements, lower case with dashes
  double min = 0.0, max = 1.0;     // Slider / Number
  int defaultElement = 0;          // Option
  std::string blurb, enumTypeName; // filled when the element class is made
};

struct LibraryDesc {
  std::string path;
  // Open for the life of the process: the element type registered from it
  // cannot be unregistered.
  host::PluginLibrary lib;
  std::string pluginName, uniqueId, elementName, typeName;
  std::string description, about, version;
  std::vector<ParamDesc> params;
};

// "Zun FX PhoneLCD" -> "zun-fx-phonelcd": letters and digits in lower case,
// every other run of characters one dash, none at either end.
std::string dashedLower(const std::string& text);

// Opens one library and reads its description through plugMain's instance-free
// calls. Null with the reason when it is no loadable FFGL 2 effect.
std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason);

// Gives every parameter a property name that is valid, unique and not in
// `taken` (the names the element's base classes already use).
void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken);

}  // namespace gstffgl

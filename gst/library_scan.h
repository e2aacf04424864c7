// An FFGL 2 library as a GStreamer element type: its description (host/core/)
// with the element's names and property names.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/core/library_desc.h"

namespace gstffgl {

using host::dashedLower;
using host::ParamDesc;
using PropKind = host::ParamKind;

// A library as an element type: the bridges' description with the element's
// names and, per parameter, what the element class makes of it.
struct LibraryDesc : host::LibraryDesc {
  std::string elementName, typeName;  // "ffgl-<dashed name>", "GstFfgl-<dashed name>"
  // Per parameter, filled when the element class is made.
  std::vector<std::string> blurbs, enumTypeNames;
};

// Opens one library and reads its description through plugMain's instance-free
// calls. Null with the reason when it is no loadable FFGL 2 effect or source.
std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason);

// Gives every parameter a property name that is valid, unique and not in
// `taken` (the names the element's base classes already use).
void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken);

}  // namespace gstffgl

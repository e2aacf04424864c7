// Emission: model tables as a C++ source file defining one fx::ModelDesc.
#pragma once
#include <string>

#include "tools/fxconvert/tables.h"

namespace fxm {

// True when `name` can name the generated table: an identifier that is
// neither a keyword nor reserved to the implementation.
bool isIdentifier(const std::string& name);

// Writes NAME.cpp defining `extern const fx::ModelDesc NAME` into dir; an
// unusable name or a failed write gives false and leaves no file behind.
bool writeSource(const Tables& t, const std::string& name, const std::string& dir, std::string& error);

}  // namespace fxm

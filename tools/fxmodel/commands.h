// The commands of fxmodel on the compiled-in models, and what they share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_io.h"
#include "models/models.h"

namespace fxm {

// `info NAME [--op I]...`: figures of a table and the op records asked for.
struct InfoArgs {
  std::string model;
  std::vector<std::string> ops;  // checked against the model's table
};
int infoCommand(const InfoArgs& args);

// `run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png] [--max-pixels N]`.
struct RunArgs {
  std::string model, in, raw, out;
  std::string tensor;  // "" when not given; checked against the model's table
  int64_t maxPixels = fx::kDefaultMaxPixels;
};
int runCommand(const RunArgs& args);

// A non-negative decimal index below `count`, digits only.
bool parseIndex(const std::string& text, long count, long& out);
// The model of that name; nullptr (with a message) when there is none.
const fx::ModelDesc* namedModel(const std::string& name);
// "fxmodel: NAME wants WHAT, got 'VALUE'" for an index the table does not
// have; returns the exit status 2.
int refuseIndex(const std::string& option, const std::string& value, const char* what, long count,
                const std::string& model);

}  // namespace fxm

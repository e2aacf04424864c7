// The commands of fxmodel on the compiled-in models, and what they share.
#pragma once
#include "models/models.h"
#include "tools/cli/args.h"

namespace fxm {

// `info NAME [--op I]...`: figures of a table and the op records asked for.
int infoCommand(const Args& args, int (*usage)());
// `run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png] [--max-pixels N]`.
int runCommand(const Args& args, int (*usage)());

// A non-negative decimal index below `count`, digits only.
bool parseIndex(const std::string& text, long count, long& out);
// The model the single positional argument names; nullptr (with a message
// when one name was given) otherwise.
const fx::ModelDesc* namedModel(const Args& args);

}  // namespace fxm

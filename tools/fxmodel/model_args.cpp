// Arguments that name a compiled-in model and an index into its tables.
#include <cstdio>
#include <string>

#include "tools/fxmodel/commands.h"

namespace fxm {

bool parseIndex(const std::string& text, long count, long& out) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v >= count) return false;
  out = v;
  return true;
}

const fx::ModelDesc* namedModel(const Args& args) {
  if (args.positional.size() != 1) return nullptr;
  const fx::ModelDesc* m = fx::findModel(args.positional[0]);
  if (!m) std::fprintf(stderr, "fxmodel: no model named %s (have %s)\n", args.positional[0].c_str(), fx::modelNames());
  return m;
}

}  // namespace fxm

// Arguments that name a compiled-in model and an index into its tables.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "tools/fxmodel/commands.h"

namespace fxm {

// Nine digits at most keep the value below one billion, so it cannot overflow a long. A sign, a
// space or empty text is refused.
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

const fx::ModelDesc* namedModel(const std::string& name) {
  const fx::ModelDesc* m = fx::findModel(name);
  if (!m) std::fprintf(stderr, "fxmodel: no model named %s (have %s)\n", name.c_str(), fx::modelNames());
  return m;
}

int refuseIndex(const std::string& option, const std::string& value, const char* what, long count,
                const std::string& model) {
  // The message shows the valid range: a count of 5 gives "(0..4)".
  const std::string range = std::string(what) + " of " + model + " (0.." + std::to_string(count - 1) + ")";
  std::fprintf(stderr, "fxmodel: %s\n", cli::wants(option, range, value).c_str());
  return 2;
}

}  // namespace fxm

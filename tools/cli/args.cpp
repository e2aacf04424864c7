/*
 * Splits a tool's command line after the command into --key value options and positional
 * arguments, stopping at the first unknown, valueless or repeated option.
 */
#include "tools/cli/args.h"

#include <cstdio>

namespace fxm {

bool Args::parse(int argc, char** argv, int first, const std::set<std::string>& known,
                 const std::set<std::string>& repeatable) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    // A prefix test: "-" and "-x" count as positional.
    if (a.rfind("--", 0) == 0) {
      if (!known.count(a)) {
        std::fprintf(stderr, "%s: unknown option %s for %s\n", program, a.c_str(), argv[first - 1]);
        return false;
      }
      // The next argument is taken as the value even when it begins with "--".
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "%s: %s needs a value\n", program, a.c_str());
        return false;
      }
      if (options.count(a) && !repeatable.count(a)) {
        std::fprintf(stderr, "%s: %s given more than once\n", program, a.c_str());
        return false;
      }
      // Pre-increment consumes the value so the loop resumes after it.
      options.emplace(a, argv[++i]);
    } else {
      positional.push_back(a);
    }
  }
  return true;
}

std::string Args::get(const std::string& key) const {
  const auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace fxm

// Command lines of the model tools: `PROGRAM COMMAND [--key value]... [POSITIONAL]...`.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fxm {

// Options of the form --key value; positional arguments in order. Only the
// command's own options are taken, each once unless it may repeat, and never
// with an empty value: a misspelt or empty option is an error, not a default.
struct Args {
  const char* program = "";  // prefix of the error messages
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> options;

  // Parses argv[first..]; argv[first - 1] names the command. False (with a
  // message on stderr) for an unknown, repeated or empty option.
  bool parse(int argc, char** argv, int first, const std::set<std::string>& known,
             const std::set<std::string>& repeatable = {});
  // The value of an option given once, or "".
  std::string get(const std::string& key) const;
};

}  // namespace fxm

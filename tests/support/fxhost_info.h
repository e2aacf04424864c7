// What `fxhost info` prints about a library, read back: its header fields and
// its parameter rows. The bridges' tests compare what they show against it.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fxtest {

struct FxhostParam {
  std::string name, type, group;
  double defaultValue = 0;
  std::vector<std::pair<double, std::string>> elements;  // value and name of each option
};

struct FxhostInfo {
  std::map<std::string, std::string> fields;  // "unique id", "name", "version", "description"
  std::vector<FxhostParam> params;
};

FxhostInfo parseFxhostInfo(const std::string& text);

}  // namespace fxtest

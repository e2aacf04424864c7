/*
 * Reads the report line by line in two phases: until a line beginning with "index", lines naming
 * one of four header fields fill the fields map; from then on, each line matching the row pattern
 * becomes one parameter, its trailing text split into value=name options.
 */
#include "tests/support/fxhost_info.h"

#include <regex>
#include <sstream>

namespace fxtest {

FxhostInfo parseFxhostInfo(const std::string& text) {
  FxhostInfo info;
  std::istringstream lines(text);
  std::string line;
  const std::regex field(R"(^(unique id|name|version|description)\s+(.*)$)");
  const std::regex row(R"(^(\d+)\s+(.+?)\s+(boolean|event|standard|option|text|integer|other)\s+(\S+)\s+(\S+)\s+(.*)$)");
  // An option is a number, "=", then a name running lazily up to the next " | " or the line's end:
  // "0=Off | 1=On" gives (0, "Off") and (1, "On").
  const std::regex element(R"((-?[0-9][0-9.e+-]*)=(.+?)(?= \| |\s*$))");
  bool inTable = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("index", 0) == 0) {
      inTable = true;
    } else if (inTable && std::regex_match(line, m, row)) {
      FxhostParam p;
      p.name = m[2];
      p.type = m[3];
      p.defaultValue = std::stod(m[4]);
      // A group printed as "-" is stored empty.
      p.group = m[5] == "-" ? "" : std::string(m[5]);
      const std::string tail = m[6];
      for (auto it = std::sregex_iterator(tail.begin(), tail.end(), element); it != std::sregex_iterator(); ++it)
        p.elements.emplace_back(std::stod((*it)[1]), (*it)[2]);
      info.params.push_back(p);
    } else if (!inTable && std::regex_match(line, m, field)) {
      info.fields[m[1]] = m[2];
    }
  }
  return info;
}

}  // namespace fxtest

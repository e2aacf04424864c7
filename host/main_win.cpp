// fxhost.exe's entry point: Windows hands the arguments over as UTF-16; the
// tool works in UTF-8 and the platform files widen paths again where they
// meet the system.
#include <windows.h>

#include <string>
#include <vector>

#include "host/commands.h"

namespace {

std::string toUtf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(size_t(n) - 1);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(toUtf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return host::runFxhost(argc, argv.data());
}

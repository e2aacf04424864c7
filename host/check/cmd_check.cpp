// fxhost check PLUGIN [--json REPORT.json] [--quick | --minutes N] [--size WxH]
// The parent reads the arguments, runs every check in a child of its own and
// prints the table (and the JSON report). `--child NAME` (not shown in the
// usage) is how a child fxhost.exe is told which check to run on Windows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/check/checks.h"
#include "host/check/rig.h"
#include "host/commands.h"
#include "host/core/library_file.h"

namespace fxcheck {

const std::vector<std::string>& checkNames() {
  static const std::vector<std::string> names = {"library",     "gl-hygiene", "no-gl-outside", "host-patterns",
                                                 "life-cycle",  "timing",     "output"};
  return names;
}

int runCheck(const std::string& name, const CheckOptions& o, ChildChannel& out) {
  CheckResult r;
  if (name == "library") r = checkLibrary(o, out);
  else if (name == "gl-hygiene") r = checkGLHygiene(o, out);
  else if (name == "no-gl-outside") r = checkNoGLOutside(o, out);
  else if (name == "host-patterns") r = checkHostPatterns(o, out);
  else if (name == "life-cycle") r = checkLifeCycle(o, out);
  else if (name == "timing") r = checkTiming(o, out);
  else if (name == "output") r = checkOutput(o, out);
  else return 2;
  out.record(r);
  return 0;
}

namespace {

// The photograph of the output check: the test data next to the build, found
// from the working directory or from this program's folder.
std::string findPhotograph(const std::string& self) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path candidates[] = {fs::path("build/testdata/astronaut.png"),
                                 fs::path(self).parent_path() / "../testdata/astronaut.png",
                                 fs::path(self).parent_path() / "../../build/testdata/astronaut.png"};
  for (const fs::path& p : candidates)
    if (fs::is_regular_file(p, ec)) return p.string();
  return "";
}

int usage() {
  std::fprintf(stderr, "usage: fxhost check PLUGIN [--json REPORT.json] [--quick | --minutes N] [--size WxH]\n");
  return 2;
}

}  // namespace

}  // namespace fxcheck

int host::cmdCheck(int argc, char** argv, const char* self) {
  using namespace fxcheck;
  CheckOptions o;
  std::string json, child;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--json" && v) {
      json = argv[++i];
    } else if (a == "--quick") {
      o.quick = true;
    } else if (a == "--minutes" && v) {
      char* end = nullptr;
      o.minutes = std::strtod(argv[++i], &end);
      if (!end || *end || !(o.minutes > 0 && o.minutes <= 24 * 60))
        return std::fprintf(stderr, "fxhost check: --minutes takes a number of minutes above 0\n"), 2;
    } else if (a == "--size" && v) {
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 8 || h < 8 || w > 4096 || h > 4096)
        return std::fprintf(stderr, "fxhost check: --size takes WxH, each 8..4096\n"), 2;
      o.width = w;
      o.height = h;
    } else if (a == "--child" && v) {
      child = argv[++i];
    } else if (a == "--picture" && v) {
      o.picture = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "fxhost check: unknown option '%s'\n", a.c_str());
      return usage();
    } else if (o.plugin.empty()) {
      o.plugin = a;
    } else {
      return usage();
    }
  }
  if (o.plugin.empty()) return usage();
  if (o.quick && o.minutes > 0) return std::fprintf(stderr, "fxhost check: --quick or --minutes, not both\n"), 2;
  if (!child.empty()) {
    ChildChannel out(stdout);
    return runCheck(child, o, out);
  }
  {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(o.plugin), ec))
      return std::fprintf(stderr, "fxhost check: '%s': no such file\n", o.plugin.c_str()), 2;
    // A file cut short would crash every check's loader: one line instead.
    std::string reason;
    if (!host::checkLibraryFile(o.plugin, reason)) return std::fprintf(stderr, "fxhost check: %s\n", reason.c_str()), 2;
  }
  if (o.picture.empty()) o.picture = findPhotograph(self);

  std::string refusal;
  std::vector<CheckResult> results = runIsolated(o, self, refusal);
  if (!refusal.empty()) return std::fprintf(stderr, "fxhost check: %s\n", refusal.c_str()), 2;

  RunInfo info;
  info.plugin = o.plugin;
  info.mode = o.quick ? "quick" : o.minutes > 0 ? format("%g-minute", o.minutes) : "full";
  info.size = format("%dx%d", o.width, o.height);
  for (const CheckResult& r : results)
    if (r.name == "library") {
      // "N parameters; ID \"name\"; ..." from the library check's figure.
      const size_t a = r.figure.find("; "), q = r.figure.find(" \"", a == std::string::npos ? 0 : a);
      if (a != std::string::npos && q != std::string::npos) {
        info.uniqueId = r.figure.substr(a + 2, q - a - 2);
        const size_t e = r.figure.find("\"", q + 2);
        if (e != std::string::npos) info.name = r.figure.substr(q + 2, e - q - 2);
      }
    }
  printTable(stdout, info, results);
  if (!json.empty()) {
    std::string err;
    if (!writeJson(json, info, results, err)) return std::fprintf(stderr, "fxhost check: %s\n", err.c_str()), 1;
  }
  for (const CheckResult& r : results)
    if (r.verdict == Verdict::Fail) return 1;
  return 0;
}

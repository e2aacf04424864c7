// fxhost check PLUGIN [--json REPORT.json] [--quick | --minutes N] [--size WxH] [--budget S]
// The parent reads the arguments, runs every check in a child of its own and
// prints the table (and the JSON report). `--child NAME` (not shown in the
// usage) is how a child fxhost.exe is told which check to run on Windows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/cli.h"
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

unsigned checkBudgetSeconds(const CheckOptions& o) {
  return o.budget > 0 ? o.budget : unsigned(900 + o.minutes * 60.0 * 1.5);
}

int exitStatusOf(const std::vector<CheckResult>& results) {
  bool stopped = false;
  for (const CheckResult& r : results) {
    if (r.verdict == Verdict::Fail) return 1;
    stopped = stopped || r.verdict == Verdict::Stopped;
  }
  return stopped ? 3 : 0;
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

struct CommandLine {
  CheckOptions options;
  std::string json, child;
};

void addOptions(CLI::App& command, CommandLine& c) {
  CheckOptions& o = c.options;
  host::addPluginArgument(command);
  command.add_option("--json", c.json);
  CLI::Option* quick = command.add_flag("--quick", o.quick);
  CLI::Option* minutes = command.add_option("--minutes", o.minutes)
                             ->transform(cli::number([](double m) { return m > 0 && m <= 24 * 60; },
                                                     "a number of minutes above 0 (at most a day)"));
  quick->excludes(minutes);
  command
      .add_option_function<std::string>("--size", [&o](const std::string& v) { cli::splitSize(v, o.width, o.height); })
      ->transform(cli::size(8, 4096));
  command.add_option("--budget", o.budget)->transform(cli::count(1, 7 * 24 * 3600, "seconds from 1 to a week"));
  // Not in the usage: how a child fxhost.exe is told its check (Windows),
  // and the photograph the parent found.
  command.add_option("--child", c.child)->group("");
  command.add_option("--picture", o.picture)->group("");
}

int check(CommandLine& c, const char* self) {
  CheckOptions& o = c.options;
  const std::string& json = c.json;
  const std::string& child = c.child;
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
  return exitStatusOf(results);
}

}  // namespace

}  // namespace fxcheck

host::Command host::addCheck(CLI::App& fxhost, const char* self) {
  CLI::App* command = fxhost.add_subcommand("check");
  auto c = std::make_shared<fxcheck::CommandLine>();
  fxcheck::addOptions(*command, *c);
  const std::string program = self;
  return [c, program](const std::string& plugin) {
    c->options.plugin = plugin;
    return fxcheck::check(*c, program.c_str());
  };
}

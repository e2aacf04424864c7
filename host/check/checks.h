// The checks of `fxhost check`, each run in a child process on a library
// loaded there, and what they share.
#pragma once
#include <string>
#include <vector>

#include "host/check/report.h"

namespace fxcheck {

struct CheckOptions {
  std::string plugin;
  bool quick = false;
  double minutes = 0;  // > 0: the life cycle runs for about this long
  int width = 320, height = 180;  // frames of the host patterns, hygiene and output
  std::string picture;  // a photograph for the output check ("" when none was found)
  unsigned budget = 0;  // seconds a check may take before it is stopped; 0: the default
};

// Each check's time budget: --budget, else 15 minutes (and half as much again
// as a --minutes life cycle takes).
unsigned checkBudgetSeconds(const CheckOptions& o);

// The exit status of a run: 0 when every check passed or warned (or was
// skipped), 1 when one failed, 3 when none failed but one was stopped by its
// budget (2 is a refusal before any check ran).
int exitStatusOf(const std::vector<CheckResult>& results);

// The checks in the order they run, by short name.
const std::vector<std::string>& checkNames();

// Runs one check in this process and reports it on `out` (one record, or a
// refusal when the library cannot be used at all). Returns the exit code the
// child ends with.
int runCheck(const std::string& name, const CheckOptions& options, ChildChannel& out);

// The checks themselves.
CheckResult checkLibrary(const CheckOptions& o, ChildChannel& out);
CheckResult checkGLHygiene(const CheckOptions& o, ChildChannel& out);
CheckResult checkNoGLOutside(const CheckOptions& o, ChildChannel& out);
CheckResult checkHostPatterns(const CheckOptions& o, ChildChannel& out);
CheckResult checkLifeCycle(const CheckOptions& o, ChildChannel& out);
CheckResult checkTiming(const CheckOptions& o, ChildChannel& out);
CheckResult checkOutput(const CheckOptions& o, ChildChannel& out);

// Runs every check, each in a child process of its own (where the platform
// allows), and returns the results; `refusal` is set when the library is no
// usable plugin. `self` is this program (re-run as the child where fork is
// not available).
std::vector<CheckResult> runIsolated(const CheckOptions& options, const std::string& self, std::string& refusal);

}  // namespace fxcheck

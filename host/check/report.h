// What one check found, how a child process hands it to the parent (one
// line per record on a pipe), and the two forms the user reads: a table and
// a JSON report.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace fxcheck {

// Stopped: the check ran out of its time budget before it could judge
// (a slow plugin, not a breach).
enum class Verdict { Pass, Warn, Fail, Skipped, Stopped };
const char* verdictName(Verdict v);

struct CheckResult {
  std::string name;    // short name: library, gl-hygiene, ...
  Verdict verdict = Verdict::Pass;
  std::string figure;  // the measured figure where one fits
  std::string call;    // on failure: the call that showed it
  std::string detail;  // why, in words (several lines allowed)
};

// The child's side of the pipe: "step" lines say what the child is doing
// (the parent names it when the child dies), "record" lines carry results.
class ChildChannel {
 public:
  explicit ChildChannel(FILE* out) : out_(out) {}
  void step(const std::string& what);
  void record(const CheckResult& r);
  // A load failure: the library is no usable plugin at all.
  void refuse(const std::string& message);

 private:
  FILE* out_;
};

// What the parent read from one child.
struct ChildReport {
  std::vector<CheckResult> records;
  std::string lastStep;
  int steps = 0;        // steps the child reached
  std::string refusal;  // non-empty: the library could not be used
};
// Parses the channel's lines (others, such as a plugin's own output, are ignored).
void parseChildOutput(const std::string& text, ChildReport& out);

struct RunInfo {
  std::string plugin, name, uniqueId, mode, size;
};
void printTable(FILE* out, const RunInfo& info, const std::vector<CheckResult>& results);
bool writeJson(const std::string& path, const RunInfo& info, const std::vector<CheckResult>& results,
               std::string& error);

}  // namespace fxcheck

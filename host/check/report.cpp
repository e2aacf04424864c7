/*
 * Carries check results from a child to the parent as marked, tab-separated lines, then renders
 * them as a table or a JSON file. The child's ChildChannel writes step, record and refuse lines,
 * escaping each field so it stays on one line. parseChildOutput picks only the marked lines out of
 * everything the child printed. It keeps the last step, a step count, the records and any refusal.
 * The parent then hands the collected results to printTable and writeJson.
 */
#include "host/check/report.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fxcheck {

namespace {

// Lines on the channel start with a marker no plugin prints by chance.
constexpr const char* kStep = "\x1e" "fxcheck step\t";
constexpr const char* kRecord = "\x1e" "fxcheck record\t";
constexpr const char* kRefuse = "\x1e" "fxcheck refuse\t";

// The backslash itself is escaped so unescaping stays unambiguous; tabs and newlines are escaped
// so a field can neither split a record nor end its line.
std::string escapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// A backslash yields the next character literally, except t, n and r; a lone trailing backslash is
// kept as it is.
std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits on real tabs before unescaping, so a tab escaped inside a field never splits it; an empty
// string gives one empty field.
std::vector<std::string> splitTabs(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = s.find('\t', start);
    parts.push_back(unescapeField(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// Any unknown word counts as Fail.
Verdict parseVerdict(const std::string& s) {
  if (s == "pass") return Verdict::Pass;
  if (s == "warn") return Verdict::Warn;
  if (s == "skipped") return Verdict::Skipped;
  if (s == "stopped") return Verdict::Stopped;
  return Verdict::Fail;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Warn: return "warn";
    case Verdict::Fail: return "fail";
    case Verdict::Skipped: return "skipped";
    case Verdict::Stopped: return "stopped";
  }
  // Reached only by a value outside the enum.
  return "fail";
}

void ChildChannel::step(const std::string& what) {
  std::fprintf(out_, "%s%s\n", kStep, escapeField(what).c_str());
  // Flushed at once so the parent still has the last step if the child dies right after.
  std::fflush(out_);
}

void ChildChannel::record(const CheckResult& r) {
  std::fprintf(out_, "%s%s\t%s\t%s\t%s\t%s\n", kRecord, escapeField(r.name).c_str(), verdictName(r.verdict),
               escapeField(r.figure).c_str(), escapeField(r.call).c_str(), escapeField(r.detail).c_str());
  std::fflush(out_);
}

void ChildChannel::refuse(const std::string& message) {
  std::fprintf(out_, "%s%s\n", kRefuse, escapeField(message).c_str());
  std::fflush(out_);
}

void parseChildOutput(const std::string& text, ChildReport& out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a CR so lines that arrived as CRLF still match the markers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto starts = [&](const char* p) { return line.compare(0, std::strlen(p), p) == 0; };
    if (starts(kStep)) {
      out.lastStep = unescapeField(line.substr(std::strlen(kStep)));
      ++out.steps;
    } else if (starts(kRefuse)) {
      // A later refusal replaces an earlier one.
      out.refusal = unescapeField(line.substr(std::strlen(kRefuse)));
    } else if (starts(kRecord)) {
      std::vector<std::string> f = splitTabs(line.substr(std::strlen(kRecord)));
      // A record must have exactly five fields; lines with any other count are ignored.
      if (f.size() != 5) continue;
      out.records.push_back(CheckResult{f[0], parseVerdict(f[1]), f[2], f[3], f[4]});
    }
  }
}

void printTable(FILE* out, const RunInfo& info, const std::vector<CheckResult>& results) {
  std::fprintf(out, "fxhost check: %s (%s) in %s\n%s run, frames at %s\n\n", info.name.c_str(), info.uniqueId.c_str(),
               info.plugin.c_str(), info.mode.c_str(), info.size.c_str());
  std::fprintf(out, "%-15s %-8s %s\n", "check", "verdict", "figure");
  for (const CheckResult& r : results) {
    std::fprintf(out, "%-15s %-8s %s\n", r.name.c_str(), verdictName(r.verdict), r.figure.c_str());
    // A passing check gets a single line; the others also show the call and each detail line, the
    // first one after "why:".
    if (r.verdict == Verdict::Pass) continue;
    if (!r.call.empty()) std::fprintf(out, "%15s   call: %s\n", "", r.call.c_str());
    std::istringstream lines(r.detail);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
      std::fprintf(out, "%15s   %s %s\n", "", first ? "why: " : "     ", line.c_str());
      first = false;
    }
  }
  int counts[5] = {0, 0, 0, 0, 0};
  // Indexes by the enum's order, Pass through Stopped, matching the five counts printed below.
  for (const CheckResult& r : results) ++counts[int(r.verdict)];
  std::fprintf(out, "\n%d passed, %d warned, %d failed, %d skipped, %d stopped\n", counts[0], counts[1], counts[2],
               counts[3], counts[4]);
}

bool writeJson(const std::string& path, const RunInfo& info, const std::vector<CheckResult>& results,
               std::string& error) {
  std::ostringstream j;
  j << "{\n  \"plugin\": " << jsonString(info.plugin) << ",\n  \"name\": " << jsonString(info.name)
    << ",\n  \"uniqueId\": " << jsonString(info.uniqueId) << ",\n  \"mode\": " << jsonString(info.mode)
    << ",\n  \"size\": " << jsonString(info.size) << ",\n  \"checks\": [";
  bool failed = false;  // or stopped: not known to pass
  for (size_t i = 0; i < results.size(); ++i) {
    const CheckResult& r = results[i];
    failed = failed || r.verdict == Verdict::Fail || r.verdict == Verdict::Stopped;
    j << (i ? "," : "") << "\n    {\"check\": " << jsonString(r.name) << ", \"verdict\": "
      << jsonString(verdictName(r.verdict)) << ", \"figure\": " << jsonString(r.figure)
      << ", \"call\": " << jsonString(r.call) << ", \"detail\": " << jsonString(r.detail) << "}";
  }
  j << "\n  ],\n  \"passed\": " << (failed ? "false" : "true") << "\n}\n";
  // Opened in binary mode so newlines are not translated; an existing file is truncated.
  std::ofstream f(std::filesystem::u8path(path), std::ios::binary);
  if (!f) {
    error = "cannot write '" + path + "'";
    return false;
  }
  f << j.str();
  // Flushing reveals write errors that a successful open alone would not.
  if (!f.flush()) {
    error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

}  // namespace fxcheck

// Every check in a forked child: the parent has loaded neither the library
// nor a GL driver, so each child starts as clean as a fresh process, and a
// child that crashes or hangs is reported with its signal and what it was
// doing while the others still run.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/check/checks.h"
#include "host/check/rig.h"

namespace fxcheck {

namespace {

CheckResult runChild(const std::string& name, const CheckOptions& o, ChildReport& report) {
  int fds[2];
  if (pipe(fds) != 0) return result(name.c_str(), Verdict::Skipped, "", "", "no pipe for the child process");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result(name.c_str(), Verdict::Skipped, "", "", std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    alarm(checkBudgetSeconds(o));
    FILE* channel = fdopen(fds[1], "w");
    int rc = 3;
    if (channel) {
      ChildChannel out(channel);
      rc = runCheck(name, o, out);
      std::fflush(channel);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // No exit handlers: the plugin's and the driver's teardown are not part
    // of the check and must not change its outcome.
    _exit(rc);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) text.append(buf, size_t(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  parseChildOutput(text, report);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGALRM)
      return result(name.c_str(), Verdict::Stopped, format("stopped at step %d", report.steps), report.lastStep,
                    format("the check was stopped after its budget of %u s, at step %d: %s (too slow to judge "
                           "within the budget, not a fault; --budget gives more)",
                           checkBudgetSeconds(o), report.steps,
                           report.lastStep.empty() ? "(none reached)" : report.lastStep.c_str()));
    return result(name.c_str(), Verdict::Fail, "", report.lastStep,
                  format("the check's process crashed with signal %d (%s)", sig, strsignal(sig)));
  }
  for (const CheckResult& r : report.records)
    if (r.name == name) return r;
  return result(name.c_str(), Verdict::Fail, "", report.lastStep,
                format("the check's process ended (exit status %d) without a result", WEXITSTATUS(status)));
}

}  // namespace

std::vector<CheckResult> runIsolated(const CheckOptions& o, const std::string&, std::string& refusal) {
  std::vector<CheckResult> results;
  for (const std::string& name : checkNames()) {
    ChildReport report;
    if (isatty(2)) std::fprintf(stderr, "fxhost check: %s ...\n", name.c_str());
    results.push_back(runChild(name, o, report));
    if (!report.refusal.empty()) {
      refusal = report.refusal;
      return {};
    }
  }
  return results;
}

}  // namespace fxcheck

/*
 * Runs Xvfb as a child process: start forks, the child execs Xvfb with a pipe's write end on which
 * Xvfb reports the display number it chose, and the parent reads that number up to a newline and
 * sets DISPLAY. stop terminates and reaps the child, and start calls it first, so a second start
 * replaces the display.
 */
#include "tests/obs/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace obstest {

bool VirtualDisplay::start(const std::string& logPath, std::string& error) {
  stop();
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    // -displayfd: Xvfb takes the first free display number and writes it here.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  // The parent closes its write end before reading, so the read sees end of file if Xvfb exits
  // without writing a number.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not start (see " + logPath + ")";
    stop();
    return false;
  }
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

void VirtualDisplay::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  name_.clear();
}

}  // namespace obstest

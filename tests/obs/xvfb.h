// A private X display for tests of programs that need one (libobs, OBS):
// Xvfb on a display number it picks itself, stopped with the object.
#pragma once
#include <sys/types.h>

#include <string>

namespace obstest {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay() { stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb (its messages into `logPath`) and sets DISPLAY for this
  // process and its children. False with the reason.
  bool start(const std::string& logPath, std::string& error);
  void stop();
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace obstest

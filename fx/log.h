// The library's only diagnostic output: lines go to the host's log callback,
// and only ever on the render thread. Lines written on other threads (or
// before any render thread is known) wait in a small queue for the next flush.
#pragma once

namespace fx {

constexpr int kLogLineMax = 2047;  // characters kept of one line
constexpr int kLogQueueMax = 32;   // lines waiting for the render thread

// printf-style; any thread; never throws.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the calling thread the render thread and delivers queued lines.
// Called first thing by GL initialisation and by every frame.
void flushLog();

}  // namespace fx

// The exported entry point through which the host sets its log callback
// (defined with the log); tests call it directly.
extern "C" void SetLogCallback(void (*callback)(char* line));

// Threads from a Toolhelp snapshot (no names), memory from the working set.
#include <windows.h>
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>

#include "host/process_watch.h"

namespace host {

bool listThreads(std::vector<ThreadEntry>& out) {
  out.clear();
  // The snapshot holds the threads of every process, so entries are filtered by their owner below.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 te{};
  // dwSize must be set before Thread32First reads the entry.
  te.dwSize = sizeof te;
  const DWORD self = GetCurrentProcessId();
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == self) out.push_back(ThreadEntry{te.th32ThreadID, ""});
  CloseHandle(snap);
  return true;
}

// Toolhelp gives no names, so every name is empty and isDriverThread never matches.
std::string currentThreadName() { return ""; }

bool isDriverThread(const std::string&) { return false; }

double residentKB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return -1;
  return double(pmc.WorkingSetSize) / 1024.0;
}

// No heap figure on this platform; a negative value means unknown.
double heapKB() { return -1; }

}  // namespace host

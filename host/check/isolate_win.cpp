// Every check in a child process: fxhost.exe runs itself again with the
// hidden option `--child NAME` and answers on its standard output. A child
// that crashes is reported with its exception code and what it was doing.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "host/check/checks.h"
#include "host/check/rig.h"

namespace fxcheck {

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of that length. Empty or unconvertible input gives an empty string.
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// One argument quoted as the C runtime splits command lines.
std::wstring quoted(const std::wstring& a) {
  // Backslashes are counted and written only once the next character is known. Before a quote they
  // are doubled and one more escapes the quote, so a\"b becomes "a\\\"b". Trailing ones are
  // doubled because the closing quote follows them.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

const char* exceptionName(DWORD code) {
  switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000409: return "stack buffer overrun";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC0000374: return "heap corruption";
    default: return "exception";
  }
}

CheckResult runChild(const std::string& name, const CheckOptions& o, ChildReport& report) {
  wchar_t self[MAX_PATH * 4];
  // A result equal to the buffer size means the path was cut short, so it is treated like a
  // failure.
  const DWORD len = GetModuleFileNameW(nullptr, self, DWORD(sizeof self / sizeof self[0]));
  if (len == 0 || len >= sizeof self / sizeof self[0])
    return result(name.c_str(), Verdict::Skipped, "", "", "this program's own path is unknown");
  // The child gets the same plugin, size, mode and picture, and --child makes it run only this
  // check and answer on its stdout.
  std::wstring cmd = quoted(self) + L" check " + quoted(widen(o.plugin)) + L" --child " + widen(name) +
                     L" --size " + widen(format("%dx%d", o.width, o.height));
  if (o.quick) cmd += L" --quick";
  if (o.minutes > 0) cmd += L" --minutes " + widen(format("%g", o.minutes));
  if (!o.picture.empty()) cmd += L" --picture " + quoted(widen(o.picture));

  // The handles are created inheritable so the write end can become the child's stdout; the read
  // end is then made non-inheritable so the child does not hold it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return result(name.c_str(), Verdict::Skipped, "", "", "no pipe for the child");
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = wr;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring line = cmd;
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's copy of the write end is closed at once, so only the child holds it and the pipe
  // breaks when the child exits.
  CloseHandle(wr);
  if (!started) {
    CloseHandle(rd);
    return result(name.c_str(), Verdict::Skipped, "", "", format("cannot start the child process (error %lu)",
                                                                  static_cast<unsigned long>(GetLastError())));
  }
  // Read while the child runs; stop a child that gives no answer for long.
  const auto limit = std::chrono::seconds(checkBudgetSeconds(o));
  // The limit counts from the child's start and is tested only when no output is waiting; each
  // idle pass waits up to 20 ms on the process.
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  bool stopped = false;
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) break;  // the child closed its end
    if (avail > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(rd, buf, avail < sizeof buf ? avail : DWORD(sizeof buf), &got, nullptr) || got == 0) break;
      text.append(buf, got);
      continue;
    }
    // Once the child has exited, whatever it wrote last is drained before leaving the loop.
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
      for (;;) {
        char buf[4096];
        DWORD got = 0;
        if (!PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
        if (!ReadFile(rd, buf, avail < sizeof buf ? avail : DWORD(sizeof buf), &got, nullptr) || got == 0) break;
        text.append(buf, got);
      }
      break;
    }
    if (std::chrono::steady_clock::now() - start > limit) {
      TerminateProcess(pi.hProcess, 1);
      stopped = true;
      break;
    }
  }
  // Waits even after TerminateProcess, so the exit code is read from a finished process before the
  // handles are closed.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(rd);
  parseChildOutput(text, report);
  if (stopped)
    return result(name.c_str(), Verdict::Stopped, format("stopped at step %d", report.steps), report.lastStep,
                  format("the check was stopped after its budget of %u s, at step %d: %s (too slow to judge within "
                         "the budget, not a fault; --budget gives more)",
                         checkBudgetSeconds(o), report.steps,
                         report.lastStep.empty() ? "(none reached)" : report.lastStep.c_str()));
  // A stopped child is judged first. After that, an exit code at or above 0xC0000000, the range of
  // the codes named above, counts as a crash even if a record arrived.
  if (code >= 0xC0000000u)
    return result(name.c_str(), Verdict::Fail, "", report.lastStep,
                  format("the check's process crashed: %s (0x%08lX)", exceptionName(code),
                         static_cast<unsigned long>(code)));
  // Only a record carrying this check's name counts; a clean exit without one fails.
  for (const CheckResult& r : report.records)
    if (r.name == name) return r;
  return result(name.c_str(), Verdict::Fail, "", report.lastStep,
                format("the check's process ended (exit status %lu) without a result", static_cast<unsigned long>(code)));
}

}  // namespace

std::vector<CheckResult> runIsolated(const CheckOptions& o, const std::string&, std::string& refusal) {
  std::vector<CheckResult> results;
  for (const std::string& name : checkNames()) {
    ChildReport report;
    results.push_back(runChild(name, o, report));
    // A refusal from any child discards all results so far and ends the run without starting the
    // remaining checks.
    if (!report.refusal.empty()) {
      refusal = report.refusal;
      return {};
    }
  }
  return results;
}

}  // namespace fxcheck

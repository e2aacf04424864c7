#include "subject/thread_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace fx {

void nameThisThread(const char* name) {
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on; looked up so that
  // the library still loads on older systems (and under wine).
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC proc = GetProcAddress(kernel, "SetThreadDescription");
  if (proc == nullptr) return;
  wchar_t wide[64];
  int i = 0;
  for (; name[i] != '\0' && i < 63; ++i) wide[i] = wchar_t(static_cast<unsigned char>(name[i]));
  wide[i] = L'\0';
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
  set(GetCurrentThread(), wide);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

void nameStartedThread(std::thread& thread, const char* name) {
#ifdef _WIN32
  (void)thread;
  (void)name;
#else
  if (thread.joinable()) pthread_setname_np(thread.native_handle(), name);
#endif
}

}  // namespace fx

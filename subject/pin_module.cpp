#include "subject/pin_module.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx {

namespace {

// Two instances may start workers from different render threads.
std::atomic<bool> g_tried{false};
std::atomic<bool> g_pinned{false};

bool pinThisLibrary() {
#ifdef _WIN32
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&pinThisLibrary), &module) != 0;
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pinThisLibrary), &info) == 0 || info.dli_fname == nullptr) return false;
  // NOLOAD finds the copy already mapped; NODELETE keeps it mapped after the
  // host's last dlclose. The extra reference is never dropped on purpose.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD) != nullptr;
#endif
}

}  // namespace

bool pinModule() {
  if (g_tried.exchange(true)) return g_pinned.load();
  const bool pinned = pinThisLibrary();
  g_pinned.store(pinned);
  return pinned;
}

}  // namespace fx

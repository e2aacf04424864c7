/*
 * Loads a native shared library, looks up symbols in it and unloads it behind one interface, with
 * Windows and POSIX implementations chosen at compile time. openSharedLibrary returns an opaque
 * handle, or null with a message in error. When a load fails, it reads the file's header to
 * explain in words a library built for another architecture. findSymbol and closeSharedLibrary
 * take that handle, and closing a null handle does nothing.
 */
#include "host/core/shared_library.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <vector>
#else
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#endif

namespace host {

#ifdef _WIN32

namespace {

bool toWide(const std::string& s, std::wstring& out) {
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced. An empty string
  // converts to an empty one and counts as success.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0 && !s.empty()) return false;
  out.assign(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out.data(), n);
  return true;
}

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    int len = WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
    out.assign(size_t(len > 0 ? len : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(n), out.data(), len, nullptr, nullptr);
    // System texts end in a period and a line break; trimming lets the code follow cleanly, so
    // "Access is denied.\r\n" with code 5 becomes "Access is denied (error 5)".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text, which LocalFree then
  // releases.
  if (text) LocalFree(text);
  char code_text[32];
  std::snprintf(code_text, sizeof code_text, "error %lu", static_cast<unsigned long>(code));
  return out.empty() ? code_text : out + " (" + code_text + ")";
}

// The machine field of a PE file's header, or 0 when the file is not one.
unsigned peMachine(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  unsigned char head[4096] = {};
  DWORD got = 0;
  BOOL ok = ReadFile(f, head, sizeof head, &got, nullptr);
  CloseHandle(f);
  if (!ok || got < 64 || head[0] != 'M' || head[1] != 'Z') return 0;
  // Offset 60 holds the little-endian offset of the PE signature; the two machine bytes follow the
  // four signature bytes.
  DWORD pe = DWORD(head[60]) | DWORD(head[61]) << 8 | DWORD(head[62]) << 16 | DWORD(head[63]) << 24;
  // This keeps the signature and machine bytes within what was read. got is at least 64 here, so
  // the subtraction cannot wrap.
  if (pe > got - 6 || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] || head[pe + 3]) return 0;
  return unsigned(head[pe + 4]) | unsigned(head[pe + 5]) << 8;
}

}  // namespace

void* openSharedLibrary(const std::string& path, std::string& error) {
  std::wstring wide;
  if (!toWide(path, wide)) {
    error = "cannot load '" + path + "': the path is not valid UTF-8";
    return nullptr;
  }
  // No message boxes from the loader: this is a command-line tool.
  DWORD oldMode = 0;
  // The error mode is set for this thread only and restored right after; GetLastError is read
  // before the restore.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE h = LoadLibraryW(wide.c_str());
  DWORD code = h ? 0 : GetLastError();
  SetThreadErrorMode(oldMode, nullptr);
  if (h) return reinterpret_cast<void*>(h);

  error = "cannot load '" + path + "': ";
  // Only a bad-format error is worth reading the header for. A file whose machine is x86-64 falls
  // back to the system message.
  if (code != ERROR_BAD_EXE_FORMAT) {
    error += systemMessage(code);
    return nullptr;
  }
  const unsigned machine = peMachine(wide);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", machine);
  if (machine == 0)
    error += "it is not a Windows library";
  else if (machine == 0x14c)
    error += "it is a 32-bit (x86) library; this host and its plugins are 64-bit (x86-64)";
  else if (machine != 0x8664)
    error += std::string("it is built for another processor (PE machine 0x") + hex + ")";
  else
    error += systemMessage(code);
  return nullptr;
}

void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeSharedLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* openSharedLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
  // mid-call. RTLD_LOCAL keeps the plugin's symbols out of the global namespace.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    error = "cannot load '" + path + "': " + (e ? e : "unknown error");
    // The most common case in words: a library built for 32-bit hosts.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      unsigned char head[5] = {};
      // head[4] is the ELF class byte, 1 for 32-bit objects; in that case this message replaces
      // dlerror's.
      if (std::fread(head, 1, sizeof head, f) == sizeof head && !std::memcmp(head, "\x7f" "ELF", 4) && head[4] == 1)
        error = "cannot load '" + path + "': it is a 32-bit library; this host loads 64-bit plugins only";
      std::fclose(f);
    }
  }
  return h;
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeSharedLibrary(void* library) {
  if (library) dlclose(library);
}

#endif

}  // namespace host

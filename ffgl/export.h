// How the library's two entry points leave it: exported with C linkage under
// their plain names, everything else hidden. On Windows hosts call them with
// the stdcall convention (the same as the default one on x86-64).
#pragma once

#ifdef _WIN32
#define FFGL_EXPORT extern "C" __declspec(dllexport)
#define FFGL_CALL __stdcall
#else
#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#define FFGL_CALL
#endif

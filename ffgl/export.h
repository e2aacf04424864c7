// How the library's two entry points leave it: C linkage, plain names, the
// only symbols not hidden (the lists of exports are plugin/exports.map and,
// for Windows DLLs, plugin/exports.def). Windows hosts call them with the
// stdcall convention, which is the default one on x86-64.
#pragma once

#define FFGL_EXPORT extern "C" __attribute__((visibility("default")))
#ifdef _WIN32
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

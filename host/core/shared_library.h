// Loading a plugin library and finding its entry points: dlopen on Linux,
// LoadLibraryW on Windows. Paths are UTF-8 on both.
#pragma once
#include <string>

namespace host {

// Null with a message (naming the path) when the library cannot be loaded.
void* openSharedLibrary(const std::string& path, std::string& error);
void* findSymbol(void* library, const char* name);
void closeSharedLibrary(void* library);

}  // namespace host

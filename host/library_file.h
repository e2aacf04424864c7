// Checks on a library file before it is handed to the dynamic loader, which
// itself faults on a file cut short instead of refusing it.
#pragma once
#include <string>

namespace host {

// True when `path` is a whole shared library for this process's word size and
// processor (an ELF file whose headers and loadable segments lie inside the
// file). False with the reason, which names the file. Always true on Windows,
// where the loader refuses such files itself.
bool checkLibraryFile(const std::string& path, std::string& reason);

}  // namespace host

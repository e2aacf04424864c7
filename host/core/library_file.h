// Checks on a plugin library file before the dynamic loader maps it, and the
// private copy every host loads instead of the file itself: the loader faults
// (SIGBUS) on a file shorter than its headers say, and a library rebuilt in
// place under a running host would change beneath it.
#pragma once
#include <string>

namespace host {

// A regular file holding a whole shared library for this process's word size
// and processor: ELF, 64-bit, this machine, program and section headers and
// loadable segments inside the file. False with a one-line reason naming
// `path`; a file too short for what its headers announce (or empty) gets
// "'PATH' is cut short or still being written".
bool checkLibraryFile(const std::string& path, std::string& reason);

// Copies `path` to a new private file (in TMPDIR) and checks the copy as
// above. A file that changed while it was copied is refused as still being
// written. `copy` names the private file; the caller removes it (a loaded
// library stays usable after its file is removed). On Windows, where a
// loaded library cannot be removed, `copy` is `path` itself after the check.
bool makePrivateCopy(const std::string& path, std::string& copy, std::string& reason);

}  // namespace host

// The one FFGL plugin search path of every host of ours (fxhost, the GStreamer
// elements, later bridges): the folders of FFGL_PLUGIN_PATH first, then the
// user's ~/.local/lib/ffgl, then the installed lib/<multiarch>/ffgl of the
// prefix the calling module was installed to, and, for a module run from a
// build tree, that build's plugins/ folder.
//
// A module knows where it lies only relative to its own file: CMake's
// fx_ffgl_search_from() compiles in the installed plugin folder and the build
// root relative to the module's folder (FX_FFGL_FROM_MODULE and
// FX_BUILD_FROM_MODULE), so nothing installed names a build folder and an
// installed tree can be moved to another prefix.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct SearchFolder {
  std::string path;
  const char* origin = "";  // "FFGL_PLUGIN_PATH", "user", "installed", "build tree"
  bool exists = false;
};

// Where the calling module lies and what it knows of its neighbours.
struct ModulePlaces {
  std::string moduleFolder;       // the folder of the module's own file (links resolved)
  const char* installedFfgl = "";  // the installed plugin folder, relative to moduleFolder
  const char* buildRoot = "";      // the build root, relative to moduleFolder
};

// The folder of the module (executable or shared library) that holds `address`.
std::string moduleFolderOf(const void* address);

// The search folders in order, from the values of FFGL_PLUGIN_PATH and HOME
// (either may be null). Empty list entries are dropped and a folder met twice
// (by its real path) is kept only where it first appears. A module whose
// `buildRoot` holds a CMakeCache.txt runs from a build tree: the build's
// plugins/ folder takes the installed folder's place.
std::vector<SearchFolder> pluginSearchFolders(const char* pathList, const char* home, const ModulePlaces& places);

// The same from this process's environment.
std::vector<SearchFolder> pluginSearchFolders(const ModulePlaces& places);

// The separator of FFGL_PLUGIN_PATH's entries (':'; ';' on Windows).
char searchPathSeparator();

// The candidate libraries of a folder, sorted by name: regular files with the
// platform's library suffix. Empty when the folder cannot be read.
std::vector<std::string> libraryFiles(const std::string& folder);

enum class LibraryState { Found, Shadowed, Skipped };

struct FoundLibrary {
  std::string file;
  size_t folder = 0;  // index into the search folders
  LibraryState state = LibraryState::Skipped;
  std::string name, uniqueId;
  uint32_t type = 0;  // 0 effect, 1 source, 2 mixer
  // Skipped: why. Shadowed: the file found earlier with the same name or ID.
  std::string reason;
};

// Every candidate library of the folders, in search order: opened through
// plugMain's instance-free calls (no GL), its name, ID and type read, and
// closed again. A library whose name or unique ID was found earlier is
// shadowed: hosts take the first.
std::vector<FoundLibrary> scanPluginLibraries(const std::vector<SearchFolder>& folders);

// True when `name` names `lib`: its plugin name (letter case ignored), its
// unique ID, or its file name with or without the library suffix.
bool libraryMatches(const FoundLibrary& lib, const std::string& name);

// What a host's PLUGIN argument means: an existing file, or anything with a
// folder separator in it, is taken as the library's file; otherwise the first
// library found in the search path that the name matches. False with a
// message when no library matches.
bool resolvePluginArgument(const std::string& argument, const std::vector<SearchFolder>& folders, std::string& file,
                           std::string& error);

}  // namespace host

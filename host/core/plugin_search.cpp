/*
 * Builds the ordered list of folders to search for FFGL plugins, lists the library files in each
 * folder, and identifies each library by opening it through PluginLibrary. pluginSearchFolders
 * drops duplicates by resolved path. scanPluginLibraries walks the folders in that order, so the
 * first library claiming a name or ID is Found and later ones are Shadowed. resolvePluginArgument
 * runs that scan to turn a name into a file. Helpers in the anonymous namespace cover platform
 * paths, separators and file tests; on Windows, UTF-8 strings are converted to UTF-16 for each
 * system call.
 */
#include "host/core/plugin_search.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

#include <algorithm>
#include <filesystem>
#include <cstring>

#include "host/core/library_file.h"
#include "host/core/plugin_library.h"

namespace host {

namespace {

#ifdef _WIN32

const char kLibrarySuffix[] = ".dll";

std::wstring widen(const std::string& s) {
  // The first call measures and the second fills; a failed conversion gives an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* w, size_t len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(len), out.data(), n, nullptr, nullptr);
  return out;
}

// The path with "." and ".." resolved, or the path itself when it cannot be.
std::string realPath(const std::string& path) {
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(widen(path).c_str(), DWORD(std::size(full)), full, nullptr);
  // A failure (n is 0) or a result too long for the buffer falls back to the path as given.
  return n > 0 && n < std::size(full) ? narrow(full, n) : path;
}

bool isFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

#else

const char kLibrarySuffix[] = ".so";

// The path with links, "." and ".." resolved; a path that does not exist is
// tidied as text.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  // realpath fails on a missing path, so lexically_normal tidies it instead: "a/./b/../c/" becomes
  // "a/c/". The trailing slash is then dropped to give "a/c", while "/" alone stays.
  std::string tidy = std::filesystem::path(path).lexically_normal().string();
  if (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
  return tidy;
}

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isSeparator(char c) { return c == '/'; }

#endif

std::string joinPath(const std::string& folder, const std::string& rest) {
  // An empty folder yields rest unchanged, so joinPath("", "x") is "x" rather than "/x".
  if (rest.empty() || rest == ".") return folder;
  if (folder.empty()) return rest;
#ifdef _WIN32
  // No separator is added when the folder already ends in one.
  return isSeparator(folder.back()) ? folder + rest : folder + "\\" + rest;
#else
  return isSeparator(folder.back()) ? folder + rest : folder + "/" + rest;
#endif
}

// Only ASCII letters change; bytes of UTF-8 sequences are left as they are.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string fileName(const std::string& path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return path.substr(i);
}

}  // namespace

char searchPathSeparator() {
#ifdef _WIN32
  return ';';
#else
  return ':';
#endif
}

std::string moduleFolderOf(const void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT only looks the module up, so no FreeLibrary is owed afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(module, path, DWORD(std::size(path)));
  if (n == 0 || n >= std::size(path)) return {};
  std::string file = narrow(path, n);
#else
  Dl_info info{};
  link_map* map = nullptr;
  // RTLD_DL_LINKMAP makes dladdr1 return the link_map of the object that contains address.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  // The main program has no name in the link map (its dli_fname is argv[0]
  // as it was typed); its file is /proc/self/exe.
  std::string file = realPath(map->l_name && *map->l_name ? map->l_name : "/proc/self/exe");
#endif
  size_t i = file.size();
  while (i > 0 && !isSeparator(file[i - 1])) --i;
  // "/usr/lib/x.so" gives "/usr/lib". For "/x", i is 1, so the root "/" is kept; a file with no
  // separator gives "".
  return i > 1 ? file.substr(0, i - 1) : file.substr(0, i);
}

std::vector<SearchFolder> pluginSearchFolders(const char* pathList, const char* home, const ModulePlaces& places) {
  std::vector<SearchFolder> out;
  std::vector<std::string> seen;
  // Folders are compared by realPath but stored as given, so "/a/b" and "/a/./b/" count once.
  // Missing folders are still listed, with exists false.
  auto add = [&](const std::string& path, const char* origin) {
    if (path.empty()) return;
    std::string real = realPath(path);
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) return;
    seen.push_back(real);
    out.push_back({path, origin, isFolder(path)});
  };

  const std::string list = pathList ? pathList : "";
  size_t start = 0;
  // The loop runs once more after the last separator. A null or empty list yields one empty entry,
  // which add drops, and "a::b" yields a, an empty entry and b.
  while (start <= list.size()) {
    size_t end = list.find(searchPathSeparator(), start);
    if (end == std::string::npos) end = list.size();
    add(list.substr(start, end - start), "FFGL_PLUGIN_PATH");
    start = end + 1;
  }
#ifndef _WIN32
  // HOME is consulted only off Windows.
  if (home && *home) add(joinPath(home, ".local/lib/ffgl"), "user");
#else
  (void)home;
#endif
  // A module run from a build tree is not installed: it looks in the build's
  // plugins/ folder instead.
  if (!places.moduleFolder.empty()) {
    // The build root is resolved from the module folder: module folder /b/host with buildRoot ".."
    // gives /b, and a CMakeCache.txt there chooses /b/plugins instead of the installed folder.
    const std::string root =
        places.buildRoot && *places.buildRoot ? realPath(joinPath(places.moduleFolder, places.buildRoot)) : "";
    if (!root.empty() && isFile(joinPath(root, "CMakeCache.txt")))
      add(joinPath(root, "plugins"), "build tree");
    else
      add(realPath(joinPath(places.moduleFolder, places.installedFfgl)), "installed");
  }
  return out;
}

std::vector<SearchFolder> pluginSearchFolders(const ModulePlaces& places) {
#ifdef _WIN32
  // The variable as Windows keeps it (UTF-16), so that any folder name works.
  std::string list;
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(L"FFGL_PLUGIN_PATH", buffer, DWORD(std::size(buffer)));
  // A return of 0 (unset), or one not below the buffer size (too long to fit), leaves the variable
  // unused.
  const bool set = n > 0 && n < std::size(buffer);
  if (set) list = narrow(buffer, n);
  return pluginSearchFolders(set ? list.c_str() : nullptr, nullptr, places);
#else
  return pluginSearchFolders(std::getenv("FFGL_PLUGIN_PATH"), std::getenv("HOME"), places);
#endif
}

std::vector<std::string> libraryFiles(const std::string& folder) {
  std::vector<std::string> out;
  const size_t suffix = std::strlen(kLibrarySuffix);
  auto wanted = [&](const std::string& name) {
    // The suffix is compared ignoring case, and the name must be longer than it, so "x.SO" matches
    // while ".so" alone does not.
    return name.size() > suffix && lowerAscii(name.substr(name.size() - suffix)) == kLibrarySuffix;
  };
#ifdef _WIN32
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW(widen(joinPath(folder, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = narrow(found.cFileName, wcslen(found.cFileName));
    // Only folders are excluded; any other entry with the suffix is taken.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wanted(name)) out.push_back(joinPath(folder, name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
#else
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (!wanted(name)) continue;
    std::string path = joinPath(folder, name);
    struct stat st{};
    // stat follows links, so a link to a regular library counts, while folders and devices do not.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  closedir(dir);
#endif
  // Sorting makes the order within a folder, and so which of two same-named libraries shadows the
  // other, independent of directory order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<FoundLibrary> scanPluginLibraries(const std::vector<SearchFolder>& folders) {
  std::vector<FoundLibrary> out;
  for (size_t f = 0; f < folders.size(); ++f) {
    // A missing folder keeps its index but adds nothing, so lib.folder still indexes the caller's
    // list.
    if (!folders[f].exists) continue;
    for (const std::string& file : libraryFiles(folders[f].path)) {
      FoundLibrary lib;
      lib.file = file;
      lib.folder = f;
      PluginLibrary opened;
      // Either failure leaves lib Skipped with the message in reason. open() runs without
      // privateCopy, so the file itself is loaded.
      if (!checkLibraryFile(file, lib.reason) || !opened.open(file, lib.reason)) {
        out.push_back(std::move(lib));
        continue;
      }
      lib.name = opened.name();
      lib.uniqueId = opened.uniqueId();
      lib.type = opened.info().pluginType;
      // Closing here unloads each library before the next file is opened, so scanned libraries are
      // never loaded side by side.
      opened.close();
      lib.state = LibraryState::Found;
      // Only Found libraries can shadow. Names are compared exactly here, unlike libraryMatches,
      // which ignores letter case.
      for (const FoundLibrary& earlier : out) {
        if (earlier.state != LibraryState::Found) continue;
        if (earlier.name == lib.name || earlier.uniqueId == lib.uniqueId) {
          lib.state = LibraryState::Shadowed;
          lib.reason = earlier.file;
          break;
        }
      }
      out.push_back(std::move(lib));
    }
  }
  return out;
}

bool libraryMatches(const FoundLibrary& lib, const std::string& name) {
  // An empty name never matches, even a library whose name or ID is empty.
  if (name.empty() || lib.state == LibraryState::Skipped) return false;
  if (lowerAscii(lib.name) == lowerAscii(name) || lib.uniqueId == name) return true;
  const std::string file = fileName(lib.file);
  const size_t suffix = std::strlen(kLibrarySuffix);
  // For a file "Blur.so", the names "Blur.so" and "Blur" match, with letter case significant,
  // unlike the plugin-name test.
  return file == name || (file.size() > suffix && file.substr(0, file.size() - suffix) == name);
}

bool resolvePluginArgument(const std::string& argument, const std::vector<SearchFolder>& folders, std::string& file,
                           std::string& error) {
  const bool hasFolder = std::any_of(argument.begin(), argument.end(), isSeparator);
  // A separator anywhere makes the argument a path, even when no such file exists.
  if (hasFolder || isFile(argument)) {
    file = argument;
    return true;
  }
  // Each call rescans, loading every candidate, and takes the first Found match in search order.
  for (const FoundLibrary& lib : scanPluginLibraries(folders)) {
    if (lib.state == LibraryState::Found && libraryMatches(lib, argument)) {
      file = lib.file;
      return true;
    }
  }
  error = "no file and no plugin named '" + argument + "' in the plugin search path (";
  // The message lists every search folder, whether or not it exists.
  for (size_t i = 0; i < folders.size(); ++i) error += (i ? ", " : "") + folders[i].path;
  error += ")";
  return false;
}

}  // namespace host

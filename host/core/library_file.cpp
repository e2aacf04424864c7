/*
 * Vets a plugin library file before the dynamic loader maps it and makes the private copy that
 * hosts load. On ELF systems checkOpenFile reads the header and program headers with pread and
 * refuses anything but a whole 64-bit shared library for this process's machine. checkLibraryFile
 * runs it on the path, and makePrivateCopy runs it on the original and on the copy.
 * makePrivateCopy also compares size, modification time and inode before and after copying. On
 * Windows only the regular-file and empty-file checks are made, and the path itself is used.
 */
#include "host/core/library_file.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace host {

#ifdef _WIN32

// PE files are checked by the loader's own answer (shared_library.cpp), as
// is a file that is not there; paths are UTF-8 and go to Windows wide.
bool checkLibraryFile(const std::string& path, std::string& reason) {
  // A first call with no buffer returns the wide length; zero (empty or unconvertible text) leaves
  // `wide` empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), n);
  struct _stat64 st{};
  if (_wstat64(wide.c_str(), &st) != 0) return true;
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    reason = "'" + path + "' is not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    reason = "'" + path + "' is cut short or still being written";
    return false;
  }
  return true;
}

bool makePrivateCopy(const std::string& path, std::string& copy, std::string& reason) {
  copy = path;
  return checkLibraryFile(path, reason);
}

#else

namespace {

bool readAt(int fd, uint64_t offset, void* out, size_t size) {
  // A short read counts as failure, so a file shorter than the structure asked for is caught;
  // pread leaves the file offset at 0 for the copy loop that reads afterwards.
  return pread(fd, out, size, off_t(offset)) == ssize_t(size);
}

// The machine this process runs on, from its own executable.
uint16_t ownMachine() {
  // Computed once per process as a function-local static; EM_NONE when the executable cannot be
  // opened or read whole.
  static const uint16_t machine = [] {
    Elf64_Ehdr h{};
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return uint16_t(EM_NONE);
    bool ok = readAt(fd, 0, &h, sizeof h);
    close(fd);
    return ok ? h.e_machine : uint16_t(EM_NONE);
  }();
  return machine;
}

bool checkOpenFile(int fd, const std::string& path, std::string& reason) {
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "'" + path + "' is not a regular file";
    return false;
  }
  const std::string cut = "'" + path + "' is cut short or still being written";
  const uint64_t size = uint64_t(st.st_size);
  unsigned char ident[EI_NIDENT] = {};
  // What there is of the magic number first: a short text file is no
  // library, while the first bytes of one are a library cut short.
  const size_t head = size < sizeof ident ? size_t(size) : sizeof ident;
  // Only the bytes present are compared: an empty file compares none and a file holding just the
  // first magic bytes matches, so both fall through to "cut short", while short text fails here.
  if (!readAt(fd, 0, ident, head) || std::memcmp(ident, ELFMAG, std::min<size_t>(head, SELFMAG)) != 0) {
    reason = "'" + path + "' is no shared library (not an ELF file)";
    return false;
  }
  if (size < sizeof ident) {
    reason = cut;
    return false;
  }
  // A 32-bit build of the host refuses every file here; ELFCLASS32 gets its own wording, and any
  // other class byte is called foreign.
  if (ident[EI_CLASS] != ELFCLASS64 || sizeof(void*) != 8) {
    reason = "'" + path + "' is a " + (ident[EI_CLASS] == ELFCLASS32 ? std::string("32-bit") : "foreign") +
             " library; this host loads 64-bit plugins only";
    return false;
  }
  Elf64_Ehdr h{};
  if (size < sizeof h || !readAt(fd, 0, &h, sizeof h)) {
    reason = cut;
    return false;
  }
  if (h.e_type != ET_DYN) {
    reason = "'" + path + "' is no shared library";
    return false;
  }
  if (h.e_machine != ownMachine()) {
    reason = "'" + path + "' is built for another processor (ELF machine " + std::to_string(h.e_machine) + ")";
    return false;
  }
  if (h.e_phentsize != sizeof(Elf64_Phdr) || (h.e_shnum > 0 && h.e_shentsize != sizeof(Elf64_Shdr))) {
    reason = "'" + path + "' is no shared library (unexpected ELF header sizes)";
    return false;
  }
  // Checked as count * entry > size - offset after offset <= size, so nothing overflows; 10
  // program headers at offset 64 need 64 + 560 bytes.
  if (h.e_phoff > size || uint64_t(h.e_phnum) * sizeof(Elf64_Phdr) > size - h.e_phoff ||
      (h.e_shnum > 0 && (h.e_shoff > size || uint64_t(h.e_shnum) * sizeof(Elf64_Shdr) > size - h.e_shoff))) {
    reason = cut;
    return false;
  }
  // The loader maps every loadable segment from the file; one that reaches
  // past the end would fault on first touch instead of failing to load.
  for (uint16_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (!readAt(fd, h.e_phoff + uint64_t(i) * sizeof ph, &ph, sizeof ph) ||
        ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset))) {
      reason = cut;
      return false;
    }
  }
  return true;
}

struct Stamp {
  // All three fields must match, so a new file renamed over the path (new inode) is caught even
  // with equal size and time.
  long long size = -1, mtimeNs = 0, inode = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& st) {
  // Nanoseconds, so two writes within the same second still give different stamps.
  return {(long long)st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, (long long)st.st_ino};
}

}  // namespace

bool checkLibraryFile(const std::string& path, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  const bool ok = checkOpenFile(fd, path, reason);
  close(fd);
  return ok;
}

bool makePrivateCopy(const std::string& path, std::string& copy, std::string& reason) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat before{};
  if (!checkOpenFile(in, path, reason) || fstat(in, &before) != 0) {
    close(in);
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkostemp rewrites the XXXXXX in `name` in place.
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/ffgl-library-XXXXXX";
  int out = mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    reason = "cannot make a private copy of '" + path + "': " + std::strerror(errno);
    close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Partial writes resume where they stopped; a zero or failed write ends the copy.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  struct stat after{}, now{};
  // The open descriptor must be unchanged by the copy, and the path must still lead to a file with
  // the same stamp; in-place rewrites and replacements fail one of these.
  const bool same = fstat(in, &after) == 0 && stat(path.c_str(), &now) == 0 && stampOf(before) == stampOf(after) &&
                    stampOf(before) == stampOf(now);
  close(in);
  if (!ok) reason = "cannot make a private copy of '" + path + "': " + std::strerror(errno);
  if (ok && !same) {
    reason = "'" + path + "' is cut short or still being written";
    ok = false;
  }
  // The copy must hold what was checked.
  if (ok && !checkOpenFile(out, path, reason)) ok = false;
  close(out);
  if (!ok) {
    // Every failure after mkostemp removes the temporary file, so only a returned copy is left for
    // the caller.
    unlink(name.c_str());
    return false;
  }
  copy = name;
  return true;
}

#endif

}  // namespace host

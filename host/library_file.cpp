/*
 * Checks a library file's ELF header before the dynamic loader sees it: the magic bytes, a 64-bit
 * class, the shared-object type, the same machine as this process's own executable, and header and
 * segment tables that fit inside the size fstat reports. The checks run in order, and the first
 * one to fail sets the reason and ends the chain. Only a file that passes every check returns
 * true. On Windows the function accepts any path without opening it.
 */
#include "host/library_file.h"

#ifndef _WIN32
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#endif

namespace host {

#ifdef _WIN32

bool checkLibraryFile(const std::string&, std::string&) { return true; }

#else

namespace {

// Seeks, then reads exactly `size` bytes. A short read, where the file ends first, counts as a
// failure, and that is how a truncated header is caught.
bool readAt(FILE* f, long offset, void* out, size_t size) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}

// The machine this process runs on, from its own executable.
uint16_t ownMachine() {
  // Computed once per process, on the first call, from the ELF header of /proc/self/exe. When that
  // file cannot be read the value is EM_NONE, and every library then fails the machine check.
  static const uint16_t machine = [] {
    Elf64_Ehdr h{};
    FILE* f = std::fopen("/proc/self/exe", "rb");
    if (!f) return uint16_t(EM_NONE);
    bool ok = readAt(f, 0, &h, sizeof h);
    std::fclose(f);
    return ok ? h.e_machine : uint16_t(EM_NONE);
  }();
  return machine;
}

}  // namespace

bool checkLibraryFile(const std::string& path, std::string& reason) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  const bool sized = fstat(fileno(f), &st) == 0;
  // If fstat fails, size stays 0, but the first branch below rejects that case before size is
  // used.
  const uint64_t size = sized ? uint64_t(st.st_size) : 0;
  unsigned char ident[EI_NIDENT] = {};
  Elf64_Ehdr h{};
  bool ok = false;
  if (!sized || !readAt(f, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    reason = "'" + path + "' is no shared library (not an ELF file)";
  } else if (ident[EI_CLASS] != ELFCLASS64 || sizeof(void*) != 8) {
    reason = "'" + path + "' is a " + (ident[EI_CLASS] == ELFCLASS32 ? std::string("32-bit") : "foreign") +
             " library; this process is " + std::to_string(sizeof(void*) * 8) + "-bit";
  } else if (!readAt(f, 0, &h, sizeof h) || h.e_type != ET_DYN) {
    reason = "'" + path + "' is no shared library";
  } else if (h.e_machine != ownMachine()) {
    reason = "'" + path + "' is built for another processor (ELF machine " + std::to_string(h.e_machine) + ")";
  } else if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phoff > size ||
             uint64_t(h.e_phnum) * sizeof(Elf64_Phdr) > size - h.e_phoff ||
             (h.e_shnum > 0 && (h.e_shoff > size || uint64_t(h.e_shnum) * h.e_shentsize > size - h.e_shoff))) {
    // Each subtraction from size comes after a check that the offset is not past it, so nothing
    // wraps. For example, with size 4096, e_phoff 64 and 9 headers of 56 bytes, 504 bytes are
    // needed and 4032 remain.
    reason = "'" + path + "' is cut short: its headers reach past the end of the file";
  } else {
    ok = true;
    // The loader maps every loadable segment from the file; one that reaches
    // past the end would fault on first touch instead of failing to load.
    for (uint16_t i = 0; ok && i < h.e_phnum; ++i) {
      Elf64_Phdr ph{};
      // Each program header is read at e_phoff + i * 56. Only PT_LOAD and PT_DYNAMIC ranges are
      // checked, by comparing p_filesz with the bytes left after p_offset.
      if (!readAt(f, long(h.e_phoff + uint64_t(i) * sizeof ph), &ph, sizeof ph) ||
          ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) &&
           (ph.p_offset > size || ph.p_filesz > size - ph.p_offset))) {
        reason = "'" + path + "' is cut short: a segment reaches past the end of the file";
        ok = false;
      }
    }
  }
  std::fclose(f);
  return ok;
}

#endif

}  // namespace host

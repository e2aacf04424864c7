#include "gst/library_scan.h"

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

namespace gstffgl {

std::string dashedLower(const std::string& text) {
  std::string out;
  bool dash = false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      out += char(c);
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (dash && !out.empty()) out += '-';
      out += char(c - 'A' + 'a');
      dash = false;
    } else {
      dash = true;
    }
  }
  return out;
}

std::vector<std::string> searchFolders(const char* list, const char* fallback) {
  std::vector<std::string> out;
  std::string all = list ? list : "";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (out.empty() && fallback && *fallback) out.push_back(fallback);
  return out;
}

std::vector<std::string> libraryFiles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    std::string path = folder + "/" + name;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

bool describeParam(const host::ParamInfo& p, ParamDesc& d) {
  d.info = p;
  switch (p.type) {
    case ffgl::kTypeBoolean:
      d.kind = PropKind::Switch;
      return true;
    case ffgl::kTypeEvent:
      d.kind = PropKind::Event;
      return true;
    case ffgl::kTypeOption: {
      if (p.elementNames.empty()) return false;
      d.kind = PropKind::Option;
      std::set<std::string> seen;
      float best = INFINITY;
      for (size_t e = 0; e < p.elementNames.size(); ++e) {
        std::string nick = dashedLower(p.elementNames[e]);
        if (nick.empty() || seen.count(nick)) nick = "element-" + std::to_string(e);
        seen.insert(nick);
        d.nicks.push_back(nick);
        float dist = std::fabs(p.elementValues[e] - p.defaultValue);
        if (dist < best) {
          best = dist;
          d.defaultElement = int(e);
        }
      }
      return true;
    }
    case ffgl::kTypeText:
    case ffgl::kTypeFile:
    case ffgl::kTypeBuffer:
      return false;  // no float value to carry
    case ffgl::kTypeStandard:
      d.kind = PropKind::Slider;
      return true;
    default:
      // Colours, positions, integers: numbers in their range (0..1 without one).
      d.kind = PropKind::Number;
      if (p.hasRange && std::isfinite(p.rangeMin) && std::isfinite(p.rangeMax) && p.rangeMin < p.rangeMax) {
        d.min = p.rangeMin;
        d.max = p.rangeMax;
      }
      return true;
  }
}

}  // namespace

namespace {

bool readAt(FILE* f, long offset, void* out, size_t size) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}

// The machine this process runs on, from its own executable.
uint16_t ownMachine() {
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

bool checkElfLibrary(const std::string& path, std::string& reason) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  const bool sized = fstat(fileno(f), &st) == 0;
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
    reason = "'" + path + "' is cut short: its headers reach past the end of the file";
  } else {
    ok = true;
    // The loader maps every loadable segment from the file; one that reaches
    // past the end would fault on first touch instead of failing to load.
    for (uint16_t i = 0; ok && i < h.e_phnum; ++i) {
      Elf64_Phdr ph{};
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

std::unique_ptr<LibraryDesc> describeLibrary(const std::string& path, std::string& reason) {
  if (!checkElfLibrary(path, reason)) return nullptr;
  auto desc = std::make_unique<LibraryDesc>();
  desc->path = path;
  if (!desc->lib.open(path, reason)) return nullptr;
  const ffgl::PluginInfo& info = desc->lib.info();
  if (info.apiMajorVersion < 2) {
    reason = "'" + path + "' is an FFGL " + std::to_string(info.apiMajorVersion) + " plugin; only FFGL 2 is hosted";
    return nullptr;
  }
  if (info.pluginType != ffgl::kPluginTypeEffect) {
    reason = "'" + path + "' is a " + std::string(info.pluginType == 1 ? "source" : "mixer") +
             " plugin, not an effect";
    return nullptr;
  }
  uint32_t minInputs = desc->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs);
  if (minInputs != ffgl::kFail && minInputs > 1) {
    reason = "'" + path + "' needs " + std::to_string(minInputs) + " inputs; an effect element has one";
    return nullptr;
  }
  desc->pluginName = desc->lib.name();
  desc->uniqueId = desc->lib.uniqueId();
  std::string dashed = dashedLower(desc->pluginName);
  if (dashed.empty()) {
    reason = "'" + path + "' has no usable plugin name";
    return nullptr;
  }
  desc->elementName = "ffgl-" + dashed;
  desc->typeName = "GstFfgl-" + dashed;
  if (const ffgl::PluginExtendedInfo* ext = desc->lib.extendedInfo()) {
    if (ext->description) desc->description = ext->description;
    if (ext->about) desc->about = ext->about;
    desc->version = std::to_string(ext->pluginMajorVersion) + "." + std::to_string(ext->pluginMinorVersion);
  }
  for (const host::ParamInfo& p : desc->lib.queryParameters()) {
    ParamDesc d;
    if (describeParam(p, d)) desc->params.push_back(std::move(d));
  }
  return desc;
}

void assignPropertyNames(LibraryDesc& desc, const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  used.insert("bpm");
  for (ParamDesc& d : desc.params) {
    std::string name = dashedLower(d.info.name);
    if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "param-" + (name.empty() ? std::to_string(d.info.index) : name);
    if (used.count(name)) name = "param-" + name;
    while (used.count(name)) name += "-" + std::to_string(d.info.index);
    used.insert(name);
    d.propName = name;
  }
}

}  // namespace gstffgl

// Drives plugMain of every plugin library we build with call sequences read
// from the input, as a careless or hostile host might: odd and missing
// viewports, NaN/infinite/huge/subnormal values, bad indices, unknown and
// retired codes, null instances and records, frames of every odd size with
// missing or mismatched textures. After every call the host's GL state must
// be as it was; after every input, once the instances are gone, no GL object
// of the plugin's may be left.
#include <GL/glew.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/byte_reader.h"
#include "host/headless_gl.h"
#include "host/core/plugin_library.h"
#include "host/gl_checks.h"

namespace {

using ffgl::Mixed;

struct Harness {
  host::HeadlessGL gl;
  std::vector<std::unique_ptr<host::PluginLibrary>> libs;
  std::vector<std::string> names;
  GLuint canvasFbo = 0, canvasTex = 0;
  GLuint textures[3] = {};  // 1x1, 64x36, 128x128 host pictures
  GLuint deletedName = 0;   // a texture name the host has already deleted
};

Harness* harness = nullptr;
// FX_FUZZ_TRACE=1 names every call as it is made: replaying a crash with it
// shows the sequence that led there.
const bool trace = std::getenv("FX_FUZZ_TRACE") != nullptr;
// FX_FUZZ_LIBRARY=NAME fuzzes only the libraries whose file name contains
// NAME (ZunFxPerson: the analyser alone, and its rate alone).
const char* const onlyLibrary = std::getenv("FX_FUZZ_LIBRARY");

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "plugmain_fuzz: %s\n", what.c_str());
  std::abort();
}

void discardLog(char*) {}

GLuint makeTexture(int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37u);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

void setUp() {
  harness = new Harness;
  Harness& h = *harness;
  std::string err;
  if (!h.gl.create(err)) fail("no GL context: " + err);
  const char* candidates[] = {FX_PLUGIN_DIR "/ZunFxPhoneLcd.so", FX_PLUGIN_DIR "/ZunFxPerson.so",
                              FX_TEST_PLUGIN_DIR "/FxTestIsolation.so", FX_TEST_PLUGIN_DIR "/FxTestOdd.so"};
  for (const char* path : candidates) {
    if (access(path, R_OK) != 0) continue;
    if (onlyLibrary && *onlyLibrary && !std::strstr(std::strrchr(path, '/'), onlyLibrary)) continue;
    auto lib = std::make_unique<host::PluginLibrary>();
    if (!lib->open(path, err)) fail(err);
    lib->setLogCallback(&discardLog);
    h.names.push_back(path);
    h.libs.push_back(std::move(lib));
  }
  if (h.libs.empty()) fail("no plugin library found");
  h.canvasTex = makeTexture(64, 64);
  glGenFramebuffers(1, &h.canvasFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, h.canvasFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.canvasTex, 0);
  h.textures[0] = makeTexture(1, 1);
  h.textures[1] = makeTexture(64, 36);
  h.textures[2] = makeTexture(128, 128);
  h.deletedName = makeTexture(4, 4);
  glDeleteTextures(1, &h.deletedName);
  while (glGetError() != GL_NO_ERROR) {
  }
}

const float kFloats[] = {0.0f, 1.0f, 0.5f, 0.002f, 0.0021f, -0.0f, -1.0f, 2.0f, 0.25f, 0.75f, 3.0f, 4.0f,
                         std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 1e-40f, 1e30f};
const uint32_t kSizes[] = {0, 1, 2, 3, 17, 36, 64, 128, 320, 1921, 16385, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
// Codes the interface defines (the retired ones excluded).
bool isKnownCode(uint32_t code) {
  return code == 0 || code == 2 || (code >= 4 && code <= 10) || code == 13 || (code >= 15 && code <= 23) ||
         (code >= 31 && code <= 42) || (code >= 49 && code <= 51);
}

const uint32_t kIndices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 0x7FFFFFFFu, 0xFFFFFFFFu};

float readFloat(fuzz::ByteReader& in) {
  uint8_t k = in.u8();
  if (k < 224) return kFloats[k % (sizeof kFloats / sizeof kFloats[0])];
  return ffgl::bitsFloat(in.u32());
}
uint32_t readSize(fuzz::ByteReader& in) {
  uint8_t k = in.u8();
  if (k < 240) return kSizes[k % (sizeof kSizes / sizeof kSizes[0])];
  return in.u32();
}
uint32_t readIndex(fuzz::ByteReader& in) {
  uint8_t k = in.u8();
  if (k < 240) return kIndices[k % (sizeof kIndices / sizeof kIndices[0])];
  return in.u32();
}

std::string describe(const ffgl::Viewport& vp, bool null) {
  if (null) return "(no viewport)";
  return std::to_string(vp.x) + "," + std::to_string(vp.y) + " " + std::to_string(vp.width) + "x" +
         std::to_string(vp.height);
}

// One input: a plugin, then calls until the bytes run out.
class Session {
 public:
  Session(host::PluginLibrary& lib, fuzz::ByteReader& in) : lib_(lib), in_(in) {}

  void run() {
    while (!in_.empty()) {
      std::string call = step();
      if (trace) std::fprintf(stderr, "plugmain_fuzz: %s\n", call.c_str());
      expectHostState(call);
    }
    for (void*& inst : instances_)
      if (inst) {
        lib_.deinstantiate(inst);
        inst = nullptr;
        expectHostState("de-instantiate at the end");
      }
  }

 private:
  void* slot() {
    uint8_t k = in_.u8() % (kSlots + 1);
    return k == kSlots ? nullptr : instances_[k];
  }

  Mixed call(uint32_t code, Mixed input, void* instance) {
    glBindFramebuffer(GL_FRAMEBUFFER, harness->canvasFbo);
    return lib_.call(code, input, instance);
  }

  std::string step() {
    const uint8_t op = in_.u8();
    switch (op % 16) {
      case 0: {  // instantiate into a free slot
        ffgl::Viewport vp{readSize(in_), readSize(in_), readSize(in_), readSize(in_)};
        const bool nullViewport = in_.u8() % 8 == 0;
        Mixed r = call(ffgl::kInstantiateGL, ffgl::mixedPtr(nullViewport ? nullptr : &vp), nullptr);
        if (!host::instanceFailed(r.PointerValue)) {
          for (void*& inst : instances_)
            if (!inst) {
              inst = r.PointerValue;
              return "instantiate " + describe(vp, nullViewport);
            }
          call(ffgl::kDeinstantiateGL, ffgl::mixedUInt(0), r.PointerValue);  // no free slot
        }
        return "instantiate";
      }
      case 1: {  // de-instantiate (null instance included)
        uint8_t k = in_.u8() % (kSlots + 1);
        void* inst = k == kSlots ? nullptr : instances_[k];
        uint32_t r = call(ffgl::kDeinstantiateGL, ffgl::mixedUInt(0), inst).UIntValue;
        if (!inst && r != ffgl::kFail) fail("de-instantiate without an instance succeeded");
        if (inst) instances_[k] = nullptr;
        return "de-instantiate";
      }
      case 2: {
        ffgl::SetParameter sp{readIndex(in_), ffgl::mixedUInt(ffgl::floatBits(readFloat(in_)))};
        const bool nullRecord = in_.u8() % 8 == 0;
        call(ffgl::kSetParameter, ffgl::mixedPtr(nullRecord ? nullptr : &sp), slot());
        return "set parameter";
      }
      case 3: {
        void* inst = slot();
        call(ffgl::kGetParameter, ffgl::mixedUInt(readIndex(in_)), inst);
        return "get parameter";
      }
      case 4: {
        void* inst = slot();
        Mixed r = call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(readIndex(in_)), inst);
        if (r.UIntValue != ffgl::kFail && r.PointerValue) (void)std::strlen(static_cast<const char*>(r.PointerValue));
        return "display text";
      }
      case 5:
      case 6:
      case 7:
        return frame();
      case 8: {
        ffgl::Viewport vp{readSize(in_), readSize(in_), readSize(in_), readSize(in_)};
        const bool nullViewport = in_.u8() % 8 == 0;
        call(ffgl::kResize, ffgl::mixedPtr(nullViewport ? nullptr : &vp), slot());
        return "resize " + describe(vp, nullViewport);
      }
      case 9: {
        double t = 0;
        switch (in_.u8() % 5) {
          case 0: t = std::numeric_limits<double>::quiet_NaN(); break;
          case 1: t = -std::numeric_limits<double>::infinity(); break;
          case 2: t = 1e300; break;
          case 3: t = -5.0; break;
          default: t = double(in_.u32()) / 1000.0; break;
        }
        call(ffgl::kSetTime, ffgl::mixedPtr(in_.u8() % 8 == 0 ? nullptr : &t), slot());
        return "set time";
      }
      case 10: {
        ffgl::BeatInfo beat{readFloat(in_), readFloat(in_)};
        call(ffgl::kSetBeatInfo, ffgl::mixedPtr(in_.u8() % 8 == 0 ? nullptr : &beat), slot());
        return "beat info";
      }
      case 11: {  // host information, sample rate, connect, disconnect, input status, enable cap
        ffgl::HostInfo hi{in_.u8() % 2 ? "host" : nullptr, in_.u8() % 2 ? "1.0" : nullptr};
        const uint32_t codes[] = {ffgl::kSetHostInfo, ffgl::kSetSampleRate, ffgl::kConnect,
                                  ffgl::kDisconnect,  ffgl::kGetInputStatus, ffgl::kEnablePluginCap};
        uint32_t code = codes[in_.u8() % 6];
        Mixed input = code == ffgl::kSetHostInfo ? ffgl::mixedPtr(in_.u8() % 8 == 0 ? nullptr : &hi)
                                                 : ffgl::mixedUInt(readIndex(in_));
        call(code, input, slot());
        return "instance bookkeeping " + std::to_string(code);
      }
      case 12:
        return query();
      case 13: {  // unknown and retired codes, with an index as input only
        const uint32_t codes[] = {1, 3, 11, 12, 14, 24, 25, 30, 43, 48, 52, 99, 1000, 0xFFFFFFFFu};
        uint8_t k = in_.u8();
        uint32_t code = k < 224 ? codes[k % (sizeof codes / sizeof codes[0])] : in_.u32();
        if (isKnownCode(code))
          return "skipped known code";
        if (call(code, ffgl::mixedUInt(0), slot()).UIntValue != ffgl::kFail)
          fail("code " + std::to_string(code) + " did not fail");
        return "unknown code " + std::to_string(code);
      }
      case 14: {  // de-initialise and initialise again, as hosts do between sessions
        for (void* inst : instances_)
          if (inst) return "re-initialise skipped";
        call(ffgl::kDeinitialise, ffgl::mixedUInt(0), nullptr);
        if (call(ffgl::kInitialise, ffgl::mixedUInt(0), nullptr).UIntValue != ffgl::kSuccess)
          fail("initialise failed after de-initialise");
        return "re-initialise";
      }
      default: {
        ffgl::SetElementValue sv{readIndex(in_), readIndex(in_), ffgl::mixedUInt(ffgl::floatBits(readFloat(in_)))};
        call(ffgl::kSetParameterElementValue, ffgl::mixedPtr(in_.u8() % 8 == 0 ? nullptr : &sv), nullptr);
        return "set element value";
      }
    }
  }

  std::string frame() {
    Harness& h = *harness;
    ffgl::TextureInfo tex{readSize(in_), readSize(in_), readSize(in_), readSize(in_), 0};
    const uint8_t which = in_.u8() % 6;
    tex.handle = which < 3 ? h.textures[which] : which == 3 ? 0 : which == 4 ? h.deletedName : 4000000u;
    // Mostly honest records, so that frames get drawn.
    if (in_.u8() % 2 == 0) {
      const int w[3] = {1, 64, 128}, ht[3] = {1, 36, 128};
      if (which < 3) {
        tex.hardwareWidth = uint32_t(w[which]);
        tex.hardwareHeight = uint32_t(ht[which]);
        tex.width = std::min(tex.width, tex.hardwareWidth);
        tex.height = std::min(tex.height, tex.hardwareHeight);
      }
    }
    ffgl::TextureInfo* list[2] = {&tex, &tex};
    const uint8_t shape = in_.u8();
    if (shape % 8 == 0) list[0] = nullptr;
    ffgl::ProcessRecord rec{uint32_t(shape / 8 % 3), shape % 16 == 1 ? nullptr : list, h.canvasFbo};
    const bool nullRecord = shape == 255;
    void* inst = slot();
    if (trace)
      std::fprintf(stderr, "plugmain_fuzz: frame of %ux%u in %ux%u, texture %u, %u inputs%s%s%s\n", tex.width,
                   tex.height, tex.hardwareWidth, tex.hardwareHeight, tex.handle, rec.numInputTextures,
                   rec.inputTextures && !rec.inputTextures[0] ? ", first missing" : "",
                   nullRecord ? ", no record" : "", inst ? "" : ", no instance");
    uint32_t r = call(ffgl::kProcessOpenGL, ffgl::mixedPtr(nullRecord ? nullptr : &rec), inst).UIntValue;
    if (r == ffgl::kSuccess && (which == 3 || !inst)) fail("a frame without a usable texture or instance succeeded");
    // A texture name the host never made (or deleted) is the host's own GL
    // error; whatever else the plugin did must still be clean.
    if (which >= 4) while (glGetError() != GL_NO_ERROR) {
      }
    return "frame";
  }

  std::string query() {
    const uint32_t codes[] = {ffgl::kGetInfo,           ffgl::kGetNumParameters,     ffgl::kGetParameterName,
                              ffgl::kGetParameterDefault, ffgl::kGetPluginCaps,      ffgl::kGetExtendedInfo,
                              ffgl::kGetParameterType,  ffgl::kGetNumParameterElements, ffgl::kGetParameterUsage,
                              ffgl::kGetPluginShortName, ffgl::kGetParameterElementName,
                              ffgl::kGetParameterElementValue, ffgl::kGetRange, ffgl::kGetThumbnail,
                              ffgl::kGetParameterGroup, ffgl::kGetParameterDisplayName};
    const uint32_t code = codes[in_.u8() % (sizeof codes / sizeof codes[0])];
    const bool nullRecord = in_.u8() % 8 == 0;
    ffgl::ElementRef ref{readIndex(in_), readIndex(in_)};
    ffgl::Range range{readIndex(in_), 0, 0};
    uint8_t thumb[16] = {};
    ffgl::Thumbnail tn{2, 2, thumb};
    char text[24];
    std::memset(text, 0x55, sizeof text);
    const uint32_t room = in_.u8() % 20;
    ffgl::GroupQuery gq{readIndex(in_), {text, room}};
    void* inst = code == ffgl::kGetParameterDisplayName ? slot() : nullptr;
    Mixed input;
    switch (code) {
      case ffgl::kGetParameterElementName:
      case ffgl::kGetParameterElementValue: input = ffgl::mixedPtr(nullRecord ? nullptr : &ref); break;
      case ffgl::kGetRange: input = ffgl::mixedPtr(nullRecord ? nullptr : &range); break;
      case ffgl::kGetThumbnail: input = ffgl::mixedPtr(nullRecord ? nullptr : &tn); break;
      case ffgl::kGetParameterGroup:
      case ffgl::kGetParameterDisplayName: input = ffgl::mixedPtr(nullRecord ? nullptr : &gq); break;
      default: input = ffgl::mixedUInt(readIndex(in_)); break;
    }
    Mixed r = call(code, input, inst);
    // Text results must be terminated; group texts must stay in their room.
    const bool textResult = code == ffgl::kGetParameterName || code == ffgl::kGetParameterElementName;
    if (textResult && r.UIntValue != ffgl::kFail && r.PointerValue)
      (void)std::strlen(static_cast<const char*>(r.PointerValue));
    for (size_t i = room; i < sizeof text; ++i)
      if (uint8_t(text[i]) != 0x55) fail("parameter group text written past its room");
    return "query " + std::to_string(code);
  }

  void expectHostState(const std::string& after) {
    std::string diff = fxcheck::glStateDifferences(harness->canvasFbo);
    if (!diff.empty()) fail("after " + after + ":\n" + diff);
  }

  static constexpr int kSlots = 3;
  host::PluginLibrary& lib_;
  fuzz::ByteReader& in_;
  void* instances_[kSlots] = {};
};

}  // namespace

// A small quarantine for freed memory: each input makes and drops GL
// programs and textures whose driver memory (and the Person library's
// network buffers) is allocated anew; with the default 256 MB held back,
// almost every allocation took fresh pages from the system, and page faults
// and zero-filling took more time than the plugins' calls. Freed memory is
// still held back and checked for use after free, over 16 MB of later frees.
// ASAN_OPTIONS can still set it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Harness& h = *harness;
  fuzz::ByteReader in(data, size);
  const size_t which = in.u8() % h.libs.size();
  host::PluginLibrary& lib = *h.libs[which];
  if (trace) std::fprintf(stderr, "plugmain_fuzz: %s\n", h.names[which].c_str());
  glBindFramebuffer(GL_FRAMEBUFFER, h.canvasFbo);
  // Only names handed out during this input are read: a long run makes so
  // many that reading them all would soon cost more than the input itself.
  const fxcheck::GLNameMarks marks = fxcheck::nextGLNames();
  const fxcheck::GLObjectCounts before = fxcheck::countLiveGLObjects(marks);
  Session(lib, in).run();
  glFinish();
  const fxcheck::GLObjectCounts after = fxcheck::countLiveGLObjects(marks);
  if (!(after == before))
    fail("GL objects left behind: before " + fxcheck::describe(before) + ", after " + fxcheck::describe(after));
  return 0;
}

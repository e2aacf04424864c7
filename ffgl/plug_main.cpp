// The exported FFGL entry point: decodes each host call and turns it into a
// registry lookup or a virtual call on an instance. Nothing thrown inside
// ever crosses this boundary.
#include <cstring>
#include <exception>
#include <new>

#include "ffgl/abi.h"
#include "ffgl/gl_loader.h"
#include "ffgl/plugin.h"
#include "ffgl/plugin_info.h"

namespace ffgl {

namespace {

// The single process-wide state: the copied registration, the info blocks whose addresses go to
// the host, and the prototype instance, which this record owns. registered becomes true only in
// registerPlugin, and kGetInfo fails until then.
struct Registry {
  PluginRegistration reg;
  bool registered = false;
  PluginInfo info{};
  PluginExtendedInfo extended{};
  CFFGLPlugin* prototype = nullptr;

  // A host that unloads the library without de-initialising it first.
  ~Registry() { delete prototype; }
};

// A function-local static is built on first use, so registerPlugin works even when it is called
// from another file's static initialiser.
Registry& registry() {
  static Registry r;
  return r;
}

// Serves both the capability query, which returns the value, and the enable call, which treats
// non-zero as success. With GetMaxInputs 2, kCapMaxInputs returns 2. Unknown capabilities give 0.
uint32_t capability(const CFFGLPlugin& m, uint32_t cap) {
  switch (cap) {
    case kCapSetTime:
      return 1;
    case kCapMinInputs:
      return static_cast<uint32_t>(m.GetMinInputs());
    case kCapMaxInputs:
      return static_cast<uint32_t>(m.GetMaxInputs());
    case kCapTopLeftTextureOrientation:
      return m.SupportsTopLeftTextureOrientation() ? 1u : 0u;
    default:
      return 0;
  }
}

// Returns null when no factory is registered or the factory throws; the caller owns the result.
CFFGLPlugin* makeInstance() {
  if (!registry().reg.factory) return nullptr;
  try {
    return registry().reg.factory();
  } catch (...) {
    return nullptr;
  }
}

// The prototype answers the static queries; hosts that skip "initialise"
// still get answers because it is made on first need.
CFFGLPlugin* prototype() {
  Registry& r = registry();
  // A null result is not kept, so every later call tries the factory again.
  if (!r.prototype) r.prototype = makeInstance();
  return r.prototype;
}

// Steps run in order: defaults are pushed, GL is loaded, the viewport is stored, then InitGL runs.
// Storing the viewport first lets InitGL read viewportWidth_ and the other viewport fields. Any
// failure deletes the instance; on success the pointer goes to the host, which passes it back as
// `instance`.
Mixed instantiate(const Viewport* vp) {
  if (!vp) return mixedFail();
  CFFGLPlugin* inst = makeInstance();
  if (!inst) return mixedFail();
  // Push every registered default through set-float, as hosts expect.
  for (const RegisteredParam& p : inst->Params()) {
    // Every registered parameter goes through this call, text and file ones too, so a plugin that
    // rejects any index cannot be instantiated.
    if (inst->SetFloatParameter(p.index, p.defaultValue) != kSuccess) {
      delete inst;
      return mixedFail();
    }
  }
  // The first load result is kept, so after one failure every later instantiation fails here.
  if (!loadGLOnce()) {
    delete inst;
    return mixedFail();
  }
  inst->StoreViewport(*vp);
  bool ready = false;
  try {
    ready = inst->InitGL(vp) == kSuccess;
  } catch (...) {
    // Out of memory half-way: release what was made, as after a failure.
  }
  if (!ready) {
    // DeInitGL also runs after an InitGL that failed or threw, so it must cope with partly made GL
    // state.
    inst->DeInitGL();
    delete inst;
    return mixedFail();
  }
  return mixedPtr(inst);
}

Mixed setParameter(CFFGLPlugin* inst, const SetParameter* sp) {
  if (!sp) return mixedFail();
  const RegisteredParam* p = inst->FindParam(sp->index);
  // Text and file parameters carry a pointer; all other indices, unregistered ones included, are
  // read as float bits.
  if (p && (p->type == kTypeText || p->type == kTypeFile))
    return mixedUInt(inst->SetTextParameter(sp->index, static_cast<const char*>(sp->value.PointerValue)));
  return mixedUInt(inst->SetFloatParameter(sp->index, bitsFloat(sp->value.UIntValue)));
}

Mixed writeText(const std::string& text, const GroupQuery* q) {
  if (!q || !q->buffer.address || q->buffer.maxToWrite == 0) return mixedFail();
  // Copies at most maxToWrite bytes: "Colour" into a 4-byte buffer gives "Colo".
  size_t n = text.size() < q->buffer.maxToWrite ? text.size() : q->buffer.maxToWrite;
  std::memcpy(q->buffer.address, text.data(), n);
  return mixedUInt(kSuccess);
}

// Calls that need no instance.
Mixed staticCall(uint32_t code, Mixed input) {
  Registry& r = registry();
  switch (code) {
    case kGetInfo:
      // These pointers stay valid for the life of the library because the blocks live in the
      // static registry.
      return r.registered ? mixedPtr(&r.info) : mixedFail();
    case kGetExtendedInfo:
      return r.registered ? mixedPtr(&r.extended) : mixedFail();
    case kInitialise:
      return mixedUInt(prototype() ? kSuccess : kFail);
    case kDeinitialise:
      // The prototype is deleted before the library's own hook runs; the next static query makes a
      // fresh one.
      delete r.prototype;
      r.prototype = nullptr;
      if (r.reg.deinitialise) r.reg.deinitialise();
      return mixedUInt(kSuccess);
    case kInstantiateGL:
      return instantiate(static_cast<const Viewport*>(input.PointerValue));
    case kGetPluginShortName:
      return mixedPtr(nullptr);
    case kGetThumbnail:
      return mixedFail();
    default:
      break;
  }

  // Every query below needs the prototype, so all of them fail when there is no factory or the
  // factory fails.
  const CFFGLPlugin* proto = prototype();
  if (!proto) return mixedFail();
  switch (code) {
    case kGetNumParameters:
      return mixedUInt(proto->GetNumParams());
    case kGetPluginCaps:
      return mixedUInt(capability(*proto, input.UIntValue));
    case kGetParameterName: {
      const RegisteredParam* p = proto->FindParam(input.UIntValue);
      return p ? mixedPtr(p->name.c_str()) : mixedFail();
    }
    case kGetParameterDefault: {
      const RegisteredParam* p = proto->FindParam(input.UIntValue);
      return p ? mixedUInt(floatBits(p->defaultValue)) : mixedFail();
    }
    case kGetParameterType: {
      const RegisteredParam* p = proto->FindParam(input.UIntValue);
      return p ? mixedUInt(p->type) : mixedFail();
    }
    case kGetParameterUsage:
      // Every registered parameter reports usage 0.
      return proto->FindParam(input.UIntValue) ? mixedUInt(0) : mixedFail();
    case kGetNumParameterElements: {
      const RegisteredParam* p = proto->FindParam(input.UIntValue);
      return p ? mixedUInt(static_cast<uint32_t>(p->elements.size())) : mixedFail();
    }
    case kGetParameterElementName:
    case kGetParameterElementValue: {
      auto* ref = static_cast<const ElementRef*>(input.PointerValue);
      if (!ref) return mixedFail();
      const RegisteredParam* p = proto->FindParam(ref->param);
      if (!p || ref->element >= p->elements.size()) return mixedFail();
      const ParamElement& e = p->elements[ref->element];
      // The returned string pointers stay valid while the prototype lives, that is until
      // kDeinitialise.
      return code == kGetParameterElementName ? mixedPtr(e.name.c_str()) : mixedUInt(floatBits(e.value));
    }
    case kGetRange: {
      auto* range = static_cast<Range*>(input.PointerValue);
      if (!range || !proto->FindParam(range->param)) return mixedFail();
      // Every registered parameter reports the range 0 to 1.
      range->min = 0.0f;
      range->max = 1.0f;
      return mixedUInt(kSuccess);
    }
    case kGetParameterGroup: {
      auto* q = static_cast<const GroupQuery*>(input.PointerValue);
      const RegisteredParam* p = q ? proto->FindParam(q->param) : nullptr;
      return p ? writeText(p->group, q) : mixedFail();
    }
    default:
      return mixedFail();
  }
}

Mixed instanceCall(uint32_t code, Mixed input, CFFGLPlugin* inst) {
  switch (code) {
    case kGetParameterDisplay: {
      const char* text = inst->GetParameterDisplay(input.UIntValue);
      // A null display text becomes an empty string before it reaches the host.
      return mixedPtr(text ? text : "");
    }
    case kSetParameter:
      return setParameter(inst, static_cast<const SetParameter*>(input.PointerValue));
    case kGetParameter: {
      const RegisteredParam* p = inst->FindParam(input.UIntValue);
      // Uses the same text-or-float split as setParameter.
      if (p && (p->type == kTypeText || p->type == kTypeFile))
        return mixedPtr(inst->GetTextParameter(input.UIntValue));
      return mixedUInt(floatBits(inst->GetFloatParameter(input.UIntValue)));
    }
    case kGetInputStatus:
      return mixedUInt(inst->GetInputStatus(input.UIntValue));
    case kProcessOpenGL:
      return mixedUInt(inst->ProcessOpenGL(static_cast<const ProcessRecord*>(input.PointerValue)));
    case kDeinstantiateGL:
      // The instance is deleted here, so the host must not pass this pointer in any later call.
      inst->DeInitGL();
      delete inst;
      return mixedUInt(kSuccess);
    case kSetTime: {
      auto* t = static_cast<const double*>(input.PointerValue);
      return t ? mixedUInt(inst->SetTime(*t)) : mixedFail();
    }
    case kConnect:
      return mixedUInt(inst->Connect());
    case kDisconnect:
      return mixedUInt(inst->Disconnect());
    case kResize:
      return mixedUInt(inst->Resize(static_cast<const Viewport*>(input.PointerValue)));
    case kSetBeatInfo: {
      auto* b = static_cast<const BeatInfo*>(input.PointerValue);
      if (!b) return mixedFail();
      inst->SetBeatInfo(b->bpm, b->barPhase);
      return mixedUInt(kSuccess);
    }
    case kSetHostInfo: {
      auto* h = static_cast<const HostInfo*>(input.PointerValue);
      if (!h) return mixedFail();
      inst->SetHostInfo(h->name, h->version);
      return mixedUInt(kSuccess);
    }
    case kSetSampleRate:
      inst->SetSampleRate(input.UIntValue);
      return mixedUInt(kSuccess);
    case kEnablePluginCap:
      // Succeeds only for capabilities whose query value is non-zero, for example kCapMaxInputs on
      // a plugin with no inputs fails.
      return capability(*inst, input.UIntValue) ? mixedUInt(kSuccess) : mixedFail();
    case kGetParameterDisplayName: {
      auto* q = static_cast<const GroupQuery*>(input.PointerValue);
      const RegisteredParam* p = q ? inst->FindParam(q->param) : nullptr;
      return p ? writeText(p->name, q) : mixedFail();
    }
    default:
      return mixedFail();
  }
}

// Must list exactly the codes instanceCall handles. A code missing here goes to staticCall, which
// fails it without looking at the instance.
bool isInstanceCall(uint32_t code) {
  switch (code) {
    case kGetParameterDisplay:
    case kSetParameter:
    case kGetParameter:
    case kGetInputStatus:
    case kProcessOpenGL:
    case kDeinstantiateGL:
    case kSetTime:
    case kConnect:
    case kDisconnect:
    case kResize:
    case kSetBeatInfo:
    case kSetHostInfo:
    case kSetSampleRate:
    case kEnablePluginCap:
    case kGetParameterDisplayName:
      return true;
    default:
      return false;
  }
}

// Zero-fills the field and then copies up to `size` characters: "Blur" in a 16-byte field leaves
// 12 zero bytes, while a 20-character name keeps only its first 16, with no terminator.
void copyPadded(char* dst, size_t size, const char* src) {
  std::memset(dst, 0, size);
  if (src) std::memcpy(dst, src, strnlen(src, size));
}

}  // namespace

// A later call overwrites the earlier registration.
void registerPlugin(const PluginRegistration& reg) {
  Registry& r = registry();
  r.reg = reg;
  r.info.apiMajorVersion = reg.apiMajor;
  r.info.apiMinorVersion = reg.apiMinor;
  copyPadded(r.info.uniqueId, sizeof r.info.uniqueId, reg.uniqueId);
  copyPadded(r.info.name, sizeof r.info.name, reg.name);
  r.info.pluginType = reg.pluginType;
  r.extended = PluginExtendedInfo{reg.pluginMajor, reg.pluginMinor, reg.description, reg.about, 0, nullptr};
  r.registered = true;
}

}  // namespace ffgl

FFGL_EXPORT ffgl::Mixed FFGL_CALL plugMain(uint32_t code, ffgl::Mixed input, void* instance) {
  using namespace ffgl;
  try {
    // Instance calls with a null instance fail before any cast. Everything else goes to
    // staticCall, and any exception from either path becomes a failure result.
    if (isInstanceCall(code)) {
      if (!instance) return mixedFail();
      return instanceCall(code, input, static_cast<CFFGLPlugin*>(instance));
    }
    return staticCall(code, input);
  } catch (...) {
    return mixedFail();
  }
}

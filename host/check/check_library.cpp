// library: what a host reads before it makes an instance. The entry points,
// the information block, every parameter's name, type, default and option
// elements, and every text the plugin hands out.
#include <cctype>
#include <cmath>
#include <vector>
#include <cstring>

#include "host/check/checks.h"
#include "host/check/rig.h"

namespace fxcheck {

namespace {

// Texts a host copies into fixed buffers: this many bytes including the NUL.
constexpr size_t kTextLimit = 128;

// Decodes one sequence at a time and rejects a lead byte of no known form, a sequence cut off by
// the end, a byte that is not a continuation, an overlong form, a value above 0x10FFFF and a
// surrogate; for example C0 80 decodes to 0, below the 0x80 a two-byte form needs, so it fails.
bool validUtf8(const unsigned char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    // The length comes from the lead byte's top bits; a continuation byte or 0xF8..0xFF as lead
    // gives 0 and fails at once.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3Fu);
    }
    // The smallest code point that needs len bytes; index 0 is never reached because length 0 has
    // already returned.
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A number printed from a NaN or an infinity: "nan", "-nan", "inf", "-inf(ity)".
bool showsNonFinite(const std::string& text) {
  // Lowercased first, so "NaN", "INF" and "Infinity" all match the lowercase words.
  std::string lower;
  for (char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"nan", "inf"}) {
    // Every occurrence is tried, not only the first, so "information nan" still finds the second
    // word.
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      // A letter before the match means it is inside a word ("banana" does not count), while a
      // sign or digit does not ("-nan" counts).
      const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
      const size_t end = at + 3;
      // "inferior" and "info" are rejected because a letter follows "inf", but "infinity" is
      // accepted by its own comparison.
      const bool endsWord = end == lower.size() || !std::isalpha(static_cast<unsigned char>(lower[end])) ||
                            lower.compare(at, 8, "infinity") == 0;
      if (startsWord && endsWord) return true;
    }
  }
  return false;
}

// Accepts exactly the listed codes; any other type gets one finding, and the rest of that
// parameter's checks are skipped.
bool knownType(uint32_t t) {
  switch (t) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 12: case 13: case 14:
    case 100: case 200: case 201: case 202: case 203:
      return true;
    default:
      return false;
  }
}

// Counts every problem but keeps the call name of only the first and the detail lines of only the
// first 12; checkLibrary adds "... and N more" for the rest.
struct Findings {
  std::string call, detail;
  int problems = 0;
  void add(const std::string& where, const std::string& what) {
    // The post-increment makes only the very first problem set call.
    if (problems++ == 0) call = where;
    if (problems <= 12) detail += what + "\n";
  }
};

// A text result: NUL within the limit, valid UTF-8; `text` gets it.
bool readText(const void* p, const std::string& what, Findings& f, std::string& text, bool allowEmpty = true) {
  // Checks run in order (null, terminated, UTF-8, empty), and each failure adds exactly one
  // finding and stops; text is filled before the UTF-8 test, so a caller sees the bytes even when
  // they are invalid.
  if (!p) {
    f.add(what, what + ": no text (null pointer)");
    return false;
  }
  const char* s = static_cast<const char*>(p);
  // At most kTextLimit bytes are read: 127 characters and a NUL pass, 128 bytes without a NUL give
  // n == 128 and fail.
  const size_t n = strnlen(s, kTextLimit);
  if (n == kTextLimit) {
    f.add(what, format("%s: no terminating NUL within %zu bytes", what.c_str(), kTextLimit));
    return false;
  }
  text.assign(s, n);
  if (!validUtf8(reinterpret_cast<const unsigned char*>(s), n)) {
    f.add(what, what + ": not valid UTF-8");
    return false;
  }
  if (!allowEmpty && n == 0) {
    f.add(what, what + ": empty");
    return false;
  }
  return true;
}

}  // namespace

CheckResult checkLibrary(const CheckOptions& o, ChildChannel& out) {
  const char* kName = "library";
  Rig r;
  std::string err;
  out.step("create the GL context");
  // Without a GL context the check is Skipped, not failed, since nothing of the plugin has run.
  if (!r.startGL(err)) return result(kName, Verdict::Skipped, "", "", err);
  out.step("load the library");
  if (!r.lib.open(o.plugin, err, true)) {
    out.refuse(err);
    return result(kName, Verdict::Fail, "", "load", err);
  }
  // These parameter descriptions feed both the query checks and the display-text loop on a fresh
  // instance below.
  r.params = r.lib.queryParameters();
  Findings f;
  // Whether the log entry exists only shows in the figure; its absence is no finding.
  const bool logEntry = r.lib.setLogCallback(&pluginLog);

  out.step("information block");
  const ffgl::PluginInfo& info = r.lib.info();
  // The break keeps it to one finding however many of the four bytes are unprintable.
  for (int i = 0; i < 4; ++i)
    if (info.uniqueId[i] < 0x20 || info.uniqueId[i] > 0x7E) {
      f.add("get info", format("unique ID byte %d is 0x%02x, not a printable character", i,
                               unsigned(static_cast<unsigned char>(info.uniqueId[i]))));
      break;
    }
  if (info.apiMajorVersion != 2)
    f.add("get info", format("API version %u.%u, not 2.x", info.apiMajorVersion, info.apiMinorVersion));
  if (info.pluginType > 2) f.add("get info", format("plugin type %u is none of effect, source, mixer", info.pluginType));
  const std::string name = r.lib.name();
  if (name.empty()) f.add("get info", "the plugin name is empty");
  else if (!validUtf8(reinterpret_cast<const unsigned char*>(name.data()), name.size()))
    f.add("get info", "the plugin name is not valid UTF-8");
  // Extended info is optional, and readText runs only on texts whose pointer is set, so a missing
  // description or about text is not reported.
  if (const ffgl::PluginExtendedInfo* ext = r.lib.extendedInfo()) {
    std::string text;
    if (ext->description) readText(ext->description, "extended info description", f, text);
    if (ext->about) readText(ext->about, "extended info about text", f, text);
  }

  out.step("parameter queries");
  // kFail is tested first so that a failed query is not also reported as a count mismatch.
  const uint32_t count = r.lib.callU(ffgl::kGetNumParameters, 0);
  if (count == ffgl::kFail) f.add("parameter count", "the parameter count query failed");
  else if (r.params.size() != count)
    f.add("parameter count", format("%u parameters announced, %zu answer a name query", count, r.params.size()));
  for (const host::ParamInfo& p : r.params) {
    const std::string where = format("parameter %u", p.index);
    std::string text;
    const ffgl::Mixed nameR = r.lib.call(ffgl::kGetParameterName, ffgl::mixedUInt(p.index));
    // The name text is checked straight from the plugin's answer, and an empty name is a finding
    // here.
    readText(nameR.PointerValue, where + " name", f, text, false);
    const std::string label = format("parameter %u \"%s\"", p.index, p.name.c_str());
    if (!knownType(p.type)) {
      f.add(label + " type", format("%s: unknown type %u", label.c_str(), p.type));
      continue;
    }
    const bool textType = p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile;
    // An option's default is one of its elements' values (checked below); an
    // integer's lies in its range; every other number in 0..1.
    const bool ranged = p.type == ffgl::kTypeInteger && p.hasRange && p.rangeMin < p.rangeMax;
    // For example an integer ranged 1..16 with default 0 is reported; an integer without a range,
    // or with min not below max, falls back to 0..1.
    const float lo = ranged ? p.rangeMin : 0.0f, hi = ranged ? p.rangeMax : 1.0f;
    // isfinite comes first because a NaN default compares false both ways and would otherwise pass
    // the range test.
    if (!textType && p.type != ffgl::kTypeOption &&
        (!std::isfinite(p.defaultValue) || p.defaultValue < lo || p.defaultValue > hi))
      f.add(label + " default", format("%s: default %g outside %g..%g", label.c_str(), double(p.defaultValue),
                                       double(lo), double(hi)));
    if (p.type == ffgl::kTypeOption) {
      // An empty list is reported once here; the default test below is skipped for it so the same
      // fault is not reported twice.
      if (p.elementNames.empty()) f.add(label + " elements", label + ": an option list without elements");
      bool defaultListed = false;
      for (size_t e = 0; e < p.elementNames.size(); ++e) {
        ffgl::ElementRef ref{p.index, uint32_t(e)};
        const ffgl::Mixed en = r.lib.call(ffgl::kGetParameterElementName, ffgl::mixedPtr(&ref));
        readText(en.PointerValue, format("%s element %zu name", label.c_str(), e), f, text, false);
        const float v = p.elementValues[e];
        if (!std::isfinite(v)) f.add(label + " elements", format("%s: element %zu value is not finite", label.c_str(), e));
        // Each element is compared with all earlier ones, so three equal values give three
        // findings (0-1, 0-2, 1-2).
        for (size_t k = 0; k < e; ++k)
          if (p.elementValues[k] == v)
            f.add(label + " elements", format("%s: elements %zu and %zu share the value %g", label.c_str(), k, e,
                                              double(v)));
        // Exact float equality: the default must equal an element value bit for bit, not
        // approximately.
        defaultListed = defaultListed || v == p.defaultValue;
      }
      if (!p.elementNames.empty() && !defaultListed)
        f.add(label + " default", format("%s: default %g is none of the elements' values", label.c_str(),
                                         double(p.defaultValue)));
    }
    if (!validUtf8(reinterpret_cast<const unsigned char*>(p.group.data()), p.group.size()))
      f.add(label + " group", label + ": group text not valid UTF-8");
  }

  out.step("display texts of a fresh instance");
  // The canvas is sized before instantiate so the instance is made at the configured width and
  // height.
  r.setCanvas(o.width, o.height);
  void* inst = r.instantiate(o.width, o.height);
  if (!inst) {
    f.add("instantiate", "the plugin refused to instantiate");
  } else {
    for (const host::ParamInfo& p : r.params) {
      // Text and file parameters take no numeric values, so they get no display check.
      if (p.type == ffgl::kTypeText || p.type == ffgl::kTypeFile) continue;
      // The values a host sends: an option's elements, else the ends of 0..1.
      std::vector<float> values = {p.defaultValue};
      if (p.type == ffgl::kTypeOption)
        values.insert(values.end(), p.elementValues.begin(), p.elementValues.end());
      else
        values.insert(values.end(), {0.0f, 1.0f});
      for (float v : values) {
        const std::string where = format("display text of parameter %u \"%s\" at %g", p.index, p.name.c_str(),
                                         double(v));
        // A value the instance refuses is skipped silently; only texts for accepted values are
        // judged.
        if (r.setParam(inst, p.index, v) != ffgl::kSuccess) continue;
        out.step(where);
        std::string text;
        const ffgl::Mixed d = r.lib.call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(p.index), inst);
        // A kFail answer means no display text, which is not a fault; otherwise the same answer is
        // read as a pointer.
        if (d.UIntValue == ffgl::kFail) continue;
        // Only a text that passed readText is searched for "nan"/"inf", so an invalid text gives
        // one finding, not two.
        if (readText(d.PointerValue, where, f, text) && showsNonFinite(text))
          f.add(where, format("%s: \"%s\" shows a number that is not finite", where.c_str(), text.c_str()));
      }
      // Restored to the default so later parameters' texts are read with this one back at its
      // default.
      r.setParam(inst, p.index, p.defaultValue);
    }
    r.deinstantiate(inst);
  }

  const std::string figure = format("%zu parameters; %s; SetLogCallback %s", r.params.size(),
                                    (r.lib.uniqueId() + " \"" + name + "\"").c_str(), logEntry ? "exported" : "absent");
  if (f.problems == 0) return result(kName, Verdict::Pass, figure);
  // Findings kept only the first 12 detail lines; the rest are summarised as a count.
  if (f.problems > 12) f.detail += format("... and %d more\n", f.problems - 12);
  return result(kName, Verdict::Fail, figure, f.call, f.detail);
}

}  // namespace fxcheck

// fxhost render / fxhost sheet: run an effect plugin on a picture, headless.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/frame_pacer.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/label.h"
#include "host/plugin_library.h"
#include "host/test_card.h"

namespace host {

namespace {

struct ParamSetting {
  std::string name;
  std::string value;
};

struct Options {
  std::string plugin, in, out;
  std::vector<ParamSetting> params;
  std::string varyName;
  std::vector<std::string> varyValues;
  RenderSettings settings;
  int frames = 0;         // 0: one for render, 30 per cell for sheet
  bool realtime = false;  // present frames at the wall-clock pace of the frame rate
  bool fpsGiven = false;
};

bool fail(const std::string& msg) {
  std::fprintf(stderr, "fxhost: %s\n", msg.c_str());
  return false;
}

// The exit code of a run that failed after its arguments were understood.
int runFailed(const std::string& msg) {
  fail(msg);
  return 1;
}

bool parseNumber(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

bool parseInt(const std::string& s, int lo, int hi, int& out) {
  double d = 0;
  if (!parseNumber(s, d) || d != std::floor(d) || d < lo || d > hi) return false;
  out = int(d);
  return true;
}

bool splitAssignment(const std::string& s, ParamSetting& out) {
  size_t eq = s.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out.name = s.substr(0, eq);
  out.value = s.substr(eq + 1);
  return true;
}

bool parseOptions(int argc, char** argv, bool sheet, Options& o) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return fail("option " + a + " needs a value");
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--in") {
      if (!next(o.in)) return false;
    } else if (a == "--out") {
      if (!next(o.out)) return false;
    } else if (a == "--param") {
      ParamSetting p;
      if (!next(v)) return false;
      if (!splitAssignment(v, p)) return fail("--param wants NAME=VALUE, got '" + v + "'");
      o.params.push_back(p);
    } else if (sheet && a == "--vary") {
      ParamSetting p;
      if (!next(v)) return false;
      if (!splitAssignment(v, p)) return fail("--vary wants NAME=V1,V2,..., got '" + v + "'");
      o.varyName = p.name;
      size_t start = 0;
      for (;;) {
        size_t comma = p.value.find(',', start);
        o.varyValues.push_back(p.value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--size") {
      if (!next(v)) return false;
      size_t x = v.find('x');
      if (x == std::string::npos || !parseInt(v.substr(0, x), 1, 65536, o.settings.width) ||
          !parseInt(v.substr(x + 1), 1, 65536, o.settings.height))
        return fail("--size wants WxH with sizes from 1 to 65536, got '" + v + "'");
    } else if (a == "--pad") {
      o.settings.pad = true;
    } else if (a == "--frames") {
      if (!next(v)) return false;
      if (!parseInt(v, 1, 100000, o.frames)) return fail("--frames wants a count from 1 to 100000, got '" + v + "'");
    } else if (a == "--fps") {
      double d = 0;
      if (!next(v)) return false;
      if (!parseNumber(v, d) || d <= 0 || d > 1000) return fail("--fps wants a rate above 0, got '" + v + "'");
      o.settings.fps = d;
      o.fpsGiven = true;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--bpm") {
      double d = 0;
      if (!next(v)) return false;
      if (!parseNumber(v, d) || d <= 0 || d >= 1000) return fail("--bpm wants a tempo between 0 and 1000, got '" + v + "'");
      o.settings.bpm = float(d);
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option '" + a + "'");
    } else if (o.plugin.empty()) {
      o.plugin = a;
    } else {
      return fail("unexpected argument '" + a + "'");
    }
  }
  if (o.realtime && !o.fpsGiven) o.settings.fps = 30.0;  // a live host's pace
  if (o.frames == 0) o.frames = sheet ? 30 : 1;
  if (o.plugin.empty()) return fail("no plugin given");
  if (o.out.empty()) return fail("no --out file given");
  if (sheet && (o.varyName.empty() || o.varyValues.empty())) return fail("sheet needs --vary NAME=V1,V2,...");
  return true;
}

const ParamInfo* findParam(const std::vector<ParamInfo>& params, const std::string& name) {
  for (const ParamInfo& p : params)
    if (p.name == name) return &p;
  for (const ParamInfo& p : params)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

// A value as the host stores it: 0..1 for sliders and switches, the element
// index (or its name) for option lists.
bool resolveValue(const ParamInfo& p, const std::string& text, float& out) {
  for (size_t e = 0; e < p.elementNames.size(); ++e)
    if (strcasecmp(p.elementNames[e].c_str(), text.c_str()) == 0) {
      out = p.elementValues[e];
      return true;
    }
  double d = 0;
  if (!parseNumber(text, d)) return fail("'" + p.name + "': '" + text + "' is not a number" +
                                        (p.elementNames.empty() ? "" : " or an element name"));
  double hi = p.type == ffgl::kTypeOption ? double(p.elementNames.size()) - 1.0 : 1.0;
  if (d < 0.0 || d > hi) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "'%s' = %s is out of range 0..%g", p.name.c_str(), text.c_str(), hi);
    return fail(buf);
  }
  out = float(d);
  return true;
}

struct Session {
  HeadlessGL gl;
  PluginLibrary lib;
  fx::Image input;
  std::vector<ParamInfo> params;
};

bool openSession(const Options& o, Session& s) {
  std::string error;
  if (!o.in.empty()) {
    if (!fx::loadImage(o.in, s.input, error)) return fail(error);
  } else {
    s.input = makeTestCard();
  }
  if (!s.gl.create(error)) return fail("no OpenGL context: " + error);
  if (!s.lib.open(o.plugin, error)) return fail(error);
  s.lib.setLogCallback(&printPluginLog);
  s.params = s.lib.queryParameters();
  return true;
}

bool applyParams(const Options& o, const Session& s, FrameRenderer& r) {
  for (const ParamSetting& ps : o.params) {
    const ParamInfo* p = findParam(s.params, ps.name);
    if (!p) return fail("the plugin has no parameter '" + ps.name + "'");
    float v = 0;
    if (!resolveValue(*p, ps.value, v)) return false;
    if (!r.setParam(p->index, v)) return fail("the plugin refused '" + ps.name + "' = " + ps.value);
  }
  return true;
}

bool renderFrames(FrameRenderer& r, const Options& o) {
  FramePacer pacer(o.settings.fps);
  for (int i = 0; i < o.frames; ++i) {
    if (o.realtime) pacer.waitForNextFrame();
    if (!r.renderFrame()) return fail("the plugin refused frame " + std::to_string(i));
  }
  return true;
}

}  // namespace

int cmdRender(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, false, o)) return 2;
  Session s;
  if (!openSession(o, s)) return 1;
  FrameRenderer r;
  std::string error;
  if (!r.init(s.lib, s.input, o.settings, error)) return runFailed(error);
  if (!applyParams(o, s, r)) return 1;
  if (!renderFrames(r, o)) return 1;
  if (!fx::savePng(o.out, r.readImage(), error)) return runFailed(error);
  std::printf("%s (%dx%d, %d frame%s)\n", o.out.c_str(), r.width(), r.height(), o.frames, o.frames == 1 ? "" : "s");
  return 0;
}

int cmdSheet(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, true, o)) return 2;
  Session s;
  if (!openSession(o, s)) return 1;
  const ParamInfo* varied = findParam(s.params, o.varyName);
  if (!varied) return runFailed("the plugin has no parameter '" + o.varyName + "'");

  const int n = int(o.varyValues.size());
  const int columns = n < 5 ? n : (n == 6 ? 3 : 5);
  const int rows = (n + columns - 1) / columns;
  const int labelH = 30, gap = 4;
  fx::Image sheet;
  std::string error;
  for (int i = 0; i < n; ++i) {
    float value = 0;
    if (!resolveValue(*varied, o.varyValues[size_t(i)], value)) return 1;
    FrameRenderer r;
    if (!r.init(s.lib, s.input, o.settings, error)) return runFailed(error);
    if (!applyParams(o, s, r)) return 1;
    if (!r.setParam(varied->index, value)) return runFailed("the plugin refused '" + varied->name + "'");
    // A few frames, so that anything that follows the picture has settled.
    if (!renderFrames(r, o)) return 1;
    fx::Image cell = r.readImage();
    if (sheet.empty()) {
      sheet.width = columns * cell.width + (columns + 1) * gap;
      sheet.height = rows * (cell.height + labelH) + (rows + 1) * gap;
      sheet.rgba.assign(size_t(sheet.width) * size_t(sheet.height) * 4, 0);
      for (size_t k = 0; k < sheet.rgba.size(); k += 4) {
        sheet.rgba[k] = sheet.rgba[k + 1] = sheet.rgba[k + 2] = 32;
        sheet.rgba[k + 3] = 255;
      }
    }
    int x0 = gap + (i % columns) * (cell.width + gap);
    int y0 = gap + (i / columns) * (cell.height + labelH + gap);
    for (int y = 0; y < cell.height; ++y)
      for (int x = 0; x < cell.width; ++x) {
        // Over a checkerboard, so that transparency shows.
        const uint8_t* c = cell.pixel(x, y);
        uint8_t* d = sheet.pixel(x0 + x, y0 + y);
        unsigned bg = ((x / 8 + y / 8) % 2) ? 96 : 160;
        for (int k = 0; k < 3; ++k) d[k] = uint8_t((c[k] * c[3] + bg * (255u - c[3])) / 255u);
        d[3] = 255;
      }
    std::string text = varied->name + ": ";
    size_t e = size_t(value);
    if (varied->type == ffgl::kTypeOption && e < varied->elementNames.size() && float(e) == value)
      text += varied->elementNames[e];
    else
      text += s.lib.displayText(r.instance(), varied->index);
    if (!drawLabel(sheet, x0 + 4, y0 + cell.height + 21, 16, text, error))
      std::fprintf(stderr, "fxhost: labels left out: %s\n", error.c_str());
  }
  if (!fx::savePng(o.out, sheet, error)) return runFailed(error);
  std::printf("%s (%d settings of '%s')\n", o.out.c_str(), n, varied->name.c_str());
  return 0;
}

}  // namespace host

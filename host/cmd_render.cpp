// fxhost render / fxhost sheet: run an effect plugin on a picture or a clip, headless.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "host/clip_render.h"
#include "host/commands.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/label.h"
#include "host/output_file.h"
#include "host/core/param_list.h"
#include "host/core/plugin_library.h"
#include "host/test_card.h"
#include "media/picture_sequence.h"

namespace host {

namespace {

struct ParamSetting {
  std::string name;
  std::string value;
};

struct Options {
  std::string plugin, in, out;  // `in`: the first input
  std::vector<std::string> ins;  // every --in, in order (a mixer's A and B)
  bool loop = false;             // a mixer's shorter clip starts over
  std::vector<std::pair<std::string, std::string>> paramPairs;  // every --param, in order
  std::vector<ParamSetting> params;
  std::string varyName;
  std::vector<std::string> varyValues;
  RenderSettings settings;
  int frames = 1;
  int64_t maxPixels = fx::kDefaultMaxPixels;
  bool framesGiven = false;
  // Clips only.
  double start = 0, duration = -1;
  bool realtime = false, audio = true;
  bool fpsGiven = false;
  int crf = 23;
  std::string preset = "veryfast";
  std::vector<double> at;  // sheet: the moments shown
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

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool parseSeconds(const std::string& s, double& out) { return parseNumber(s, out) && out >= 0 && out <= 1e7; }

bool isSecondsList(const std::string& s) {
  double d = 0;
  for (const std::string& t : splitList(s))
    if (!parseSeconds(t, d)) return false;
  return true;
}

// Two picture-sequence patterns that name the same files (the first few
// numbers tell: the numbering is the same for both).
bool sameSequence(const std::string& in, const std::string& out) {
  media::PictureSequence a, b;
  std::string ignored;
  if (!media::PictureSequence::isPattern(in) || !media::PictureSequence::isPattern(out) ||
      !a.parse(in, ignored, true) || !b.parse(out, ignored))
    return false;
  for (int n = 0; n < 3; ++n)
    if (sameFile(a.path(n), b.path(n))) return true;
  return false;
}

// The options of render (sheet: of sheet) into `o`.
void addOptions(CLI::App& command, bool sheet, Options& o) {
  addPluginArgument(command);
  command.add_option("--in", o.ins);
  command.add_flag("--loop", o.loop);
  command.add_option("--out", o.out)->required();
  addParamOption(command, o.paramPairs);
  if (sheet) {
    command
        .add_option_function<std::string>("--vary",
                                          [&o](const std::string& v) {
                                            const size_t eq = v.find('=');
                                            o.varyName = v.substr(0, eq);
                                            o.varyValues = splitList(v.substr(eq + 1));
                                          })
        ->check(cli::text([](const std::string& v) { return v.find('=') != std::string::npos && v[0] != '='; },
                          "NAME=V1,V2,..."));
    command
        .add_option_function<std::string>("--at",
                                          [&o](const std::string& v) {
                                            for (const std::string& t : splitList(v))
                                              o.at.push_back(std::strtod(t.c_str(), nullptr));
                                          })
        ->check(cli::text(isSecondsList, "times in seconds like 1,2.5,10"));
  } else {
    command.add_option("--start", o.start)
        ->transform(cli::number([](double d) { return d >= 0 && d <= 1e7; }, "seconds"));
    command.add_option("--duration", o.duration)
        ->transform(cli::number([](double d) { return d > 0 && d <= 1e7; }, "seconds above 0"));
    command.add_flag_callback("--no-audio", [&o] { o.audio = false; });
    command.add_option("--crf", o.crf)->transform(cli::count(0, 51, "a quality from 0 (best) to 51"));
    command.add_option("--preset", o.preset)
        ->transform(
            cli::oneOf({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"},
                       "an H.264 preset (ultrafast ... veryslow)"));
  }
  command.add_flag("--realtime", o.realtime);
  command
      .add_option_function<std::string>(
          "--size", [&o](const std::string& v) { cli::splitSize(v, o.settings.width, o.settings.height); })
      ->transform(cli::size(1, 65536));
  addFitOption(command, o.settings.fit);
  command.add_flag("--pad", o.settings.pad);
  command.add_option("--max-pixels", o.maxPixels)->transform(cli::maxPixels());
  command.add_option("--frames", o.frames)->transform(cli::count(1, 100000, "a count from 1 to 100000"));
  command.add_option("--fps", o.settings.fps)
      ->transform(cli::number([](double d) { return d > 0 && d <= 1000; }, "a rate above 0"));
  command.add_option("--bpm", o.settings.bpm)
      ->transform(cli::number([](double d) { return d > 0 && d < 1000; }, "a tempo between 0 and 1000"));
}

// What the options say together, once parsed.
bool checkOptions(const CLI::App& command, Options& o) {
  o.framesGiven = command.count("--frames") > 0;
  o.fpsGiven = command.count("--fps") > 0;
  if (!o.ins.empty()) o.in = o.ins.front();
  for (const auto& [name, value] : o.paramPairs) o.params.push_back({name, value});
  if (int64_t(o.settings.width) * o.settings.height > o.maxPixels)
    return fail("--size " + std::to_string(o.settings.width) + "x" + std::to_string(o.settings.height) +
                " is above the pixel limit of " + std::to_string(o.maxPixels) + " (--max-pixels)");
  // Checked before anything is opened: the output would be written over the
  // input while it is still being read.
  for (const std::string& in : o.ins)
    if (sameFile(in, o.out) || sameSequence(in, o.out))
      return fail("--out '" + o.out + "' is the input file" + (in == o.out ? "" : " '" + in + "'") +
                  "; writing it would destroy the input (choose another --out)");
  return true;
}

const ParamInfo* findParam(const std::vector<ParamInfo>& params, const std::string& name) {
  for (const ParamInfo& p : params)
    if (p.name == name) return &p;
  for (const ParamInfo& p : params)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

// A value as the host stores it: 0..1 for sliders and switches, an option's
// element by its name or its own value.
bool resolveValue(const ParamInfo& p, const std::string& text, float& out) {
  std::string error;
  return resolveParamText(p, text, out, error) || fail(error);
}

struct Session {
  HeadlessGL gl;
  PluginLibrary lib;
  bool fileRefused = false;  // the library file is no whole library: exit 2
  fx::Image input;           // the first input picture
  std::vector<fx::Image> inputs;  // every input picture (none for a source)
  std::vector<ParamInfo> params;

  std::vector<const fx::Image*> inputList() const {
    std::vector<const fx::Image*> out;
    for (const fx::Image& i : inputs) out.push_back(&i);
    return out;
  }
};

// The exit code of a session that could not open.
int openFailed(const Session& s) { return s.fileRefused ? 2 : 1; }

// The inputs given against what the plugin takes; a message and exit code 2
// when they do not fit.
bool inputsFit(const Options& o, const PluginLibrary& lib) {
  const uint32_t wanted = lib.frameInputs();
  const std::string name = "'" + lib.name() + "'";
  if (wanted == 0 && !o.ins.empty())
    return fail(name + " is a source: it draws without an input; leave out --in (--size WxH and --frames or "
                "--duration decide what it renders)");
  if (wanted >= 2 && o.ins.size() != wanted)
    return fail(name + " is a mixer: it takes " + std::to_string(wanted) + " inputs (--in A --in B" +
                (wanted > 2 ? " ..." : "") + "); " + std::to_string(o.ins.size()) + " given");
  if (wanted == 1 && o.ins.size() > 1)
    return fail(name + " is an effect: it takes one input (--in); " + std::to_string(o.ins.size()) + " given");
  return true;
}

// Opens the plugin, then checks the inputs against its kind and reads the
// pictures (clips are read by their readers).
bool openSession(const Options& o, Session& s, bool clip = false) {
  std::string error;
  if (!s.gl.create(error)) return fail("no OpenGL context: " + error);
  if (!s.lib.open(o.plugin, error, true)) {
    s.fileRefused = s.lib.fileRefused();
    return fail(error);
  }
  if (!inputsFit(o, s.lib)) {
    s.fileRefused = true;  // a usage error: exit 2
    return false;
  }
  s.lib.setLogCallback(&printPluginLog);
  s.params = s.lib.queryParameters();
  if (clip) return true;
  // Every picture is placed by --fit into the output: --size, else the first
  // picture's size (a mixer's second input of another shape included).
  int width = o.settings.width, height = o.settings.height;
  for (const std::string& in : o.ins) {
    fx::Image img;
    if (!fx::loadImage(in, img, error, o.maxPixels)) return fail(error);
    if (width <= 0 || height <= 0) width = img.width, height = img.height;
    s.inputs.push_back(fx::fitPicture(img, width, height, o.settings.fit));
  }
  // An effect with no input gets the test card.
  if (s.inputs.empty() && s.lib.frameInputs() == 1) s.inputs.push_back(makeTestCard());
  s.input = s.inputs.empty() ? makeTestCard() : s.inputs[0];
  return true;
}

// Sets the fixed values; a value "A..B" is a ramp, set to A here and
// returned in `ramps` for the render loop.
bool applyParams(const Options& o, const Session& s, FrameRenderer& r, std::vector<ParamRamp>* ramps = nullptr) {
  if (ramps) ramps->clear();
  for (const ParamSetting& ps : o.params) {
    const ParamInfo* p = findParam(s.params, ps.name);
    if (!p) return fail("the plugin has no parameter '" + ps.name + "'");
    float v = 0;
    size_t dots = ps.value.find("..");
    if (dots != std::string::npos) {
      if (!ramps) return fail("'" + ps.name + "': a ramp A..B needs several frames (not in a sheet)");
      ParamRamp ramp;
      ramp.index = p->index;
      if (!resolveValue(*p, ps.value.substr(0, dots), ramp.from) || !resolveValue(*p, ps.value.substr(dots + 2), ramp.to))
        return false;
      ramps->push_back(ramp);
      v = ramp.from;
    } else if (!resolveValue(*p, ps.value, v)) {
      return false;
    }
    if (!r.setParam(p->index, v)) return fail("the plugin refused '" + ps.name + "' = " + ps.value);
  }
  return true;
}

// `realtime`: each frame presented when its time (i / fps) comes on the wall clock.
bool renderFrames(FrameRenderer& r, int frames, const std::vector<ParamRamp>& ramps = {}, double realtimeFps = 0) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    if (realtimeFps > 0)
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(i / realtimeFps)));
    const float f = frames > 1 ? float(i) / float(frames - 1) : 1.0f;
    for (const ParamRamp& ramp : ramps) r.setParam(ramp.index, ramp.from + (ramp.to - ramp.from) * f);
    if (!r.renderFrame()) return fail("the plugin refused frame " + std::to_string(i));
  }
  return true;
}

int renderClipCommand(const Options& o, Session& s) {
  ClipJob job;
  // The longest clip leads; the others follow its frame times.
  job.in = o.in;
  job.inputs = o.ins;
  job.loop = o.loop;
  double longest = -1;
  for (const std::string& in : o.ins) {
    double length = 0;
    std::string ignored;
    if (!isPictureFile(in) && clipDuration(in, o.maxPixels, length, ignored) && length > longest) {
      longest = length;
      job.in = in;
    }
  }
  job.out = o.out;
  job.settings = o.settings;
  job.start = o.start;
  job.duration = o.duration;
  job.frames = o.framesGiven || s.lib.frameInputs() == 0 ? o.frames : -1;
  job.realtime = o.realtime;
  job.audio = o.audio;
  job.crf = o.crf;
  job.preset = o.preset;
  job.maxPixels = o.maxPixels;
  return renderClip(s.lib, job,
                    [&](FrameRenderer& r, std::vector<ParamRamp>& ramps) { return applyParams(o, s, r, &ramps); });
}

int render(Options& o) {
  OutputKind kind;
  std::string error;
  if (!outputKind(o.out, kind, error)) {
    fail(error);
    return 2;
  }
  bool clip = false;
  for (const std::string& in : o.ins) clip = clip || !isPictureFile(in);
  if (clip) {
    Session s;
    if (!openSession(o, s, true)) return openFailed(s);
    return renderClipCommand(o, s);
  }
  // A picture presented live goes at a live host's pace unless told otherwise.
  if (o.realtime && !o.fpsGiven) o.settings.fps = 30.0;
  Session s;
  if (!openSession(o, s)) return openFailed(s);
  const bool source = s.lib.frameInputs() == 0;
  if (source && o.duration > 0 && !o.framesGiven)
    o.frames = std::max(1, int(std::lround(o.duration * o.settings.fps)));
  if (kind != OutputKind::Picture && !source)
    return runFailed("a video or picture sequence is rendered from a clip (--in CLIP)");
  if (kind != OutputKind::Picture) return renderClipCommand(o, s);
  if (o.start > 0 || (o.duration >= 0 && !source))
    return runFailed("--start and --duration cut clips; '" + o.in + "' is a picture");
  if (source && o.settings.width <= 0) o.settings.width = s.input.width, o.settings.height = s.input.height;
  FrameRenderer r;
  std::vector<ParamRamp> ramps;
  if (!r.init(s.lib, s.inputList(), o.settings, error)) return runFailed(error);
  if (!applyParams(o, s, r, &ramps)) return 1;
  if (!renderFrames(r, o.frames, ramps, o.realtime ? o.settings.fps : 0)) return 1;
  if (!savePngSafely(o.out, r.readImage(), o.in, error)) return runFailed(error);
  std::printf("%s (%dx%d, %d frame%s)\n", o.out.c_str(), r.width(), r.height(), o.frames, o.frames == 1 ? "" : "s");
  return 0;
}

// "1:02.48": a clip time as a label.
std::string timeLabel(double seconds) {
  char buf[32];
  int m = int(seconds / 60);
  std::snprintf(buf, sizeof buf, "%d:%05.2f", m, seconds - 60.0 * m);
  return buf;
}

// Places one rendered cell (straight alpha) into the sheet over a
// checkerboard, so that transparency shows, with its label underneath.
void placeCell(fx::Image& sheet, const fx::Image& cell, int index, int count, const std::string& text) {
  const int columns = count < 5 ? count : (count == 6 ? 3 : 5);
  const int rows = (count + columns - 1) / columns;
  const int labelH = 30, gap = 4;
  if (sheet.empty()) {
    sheet.width = columns * cell.width + (columns + 1) * gap;
    sheet.height = rows * (cell.height + labelH) + (rows + 1) * gap;
    sheet.rgba.assign(size_t(sheet.width) * size_t(sheet.height) * 4, 0);
    for (size_t k = 0; k < sheet.rgba.size(); k += 4) {
      sheet.rgba[k] = sheet.rgba[k + 1] = sheet.rgba[k + 2] = 32;
      sheet.rgba[k + 3] = 255;
    }
  }
  int x0 = gap + (index % columns) * (cell.width + gap);
  int y0 = gap + (index / columns) * (cell.height + labelH + gap);
  for (int y = 0; y < cell.height; ++y)
    for (int x = 0; x < cell.width; ++x) {
      const uint8_t* c = cell.pixel(x, y);
      uint8_t* d = sheet.pixel(x0 + x, y0 + y);
      unsigned bg = ((x / 8 + y / 8) % 2) ? 96 : 160;
      for (int k = 0; k < 3; ++k) d[k] = uint8_t((c[k] * c[3] + bg * (255u - c[3])) / 255u);
      d[3] = 255;
    }
  std::string error;
  if (!drawLabel(sheet, x0 + 4, y0 + cell.height + 21, 16, text, error))
    std::fprintf(stderr, "fxhost: labels left out: %s\n", error.c_str());
}

int sheet(Options& o) {
  bool clip = false;
  for (const std::string& in : o.ins) clip = clip || !isPictureFile(in);
  const bool vary = !o.varyName.empty() && !o.varyValues.empty();
  std::string refusal;
  if (!clip && !vary) refusal = "sheet needs --vary NAME=V1,V2,... (or a clip as --in)";
  if (!clip && !o.at.empty()) refusal = "--at picks moments of a clip; '" + o.in + "' is not one";
  if (vary && o.at.size() > 1) refusal = "with --vary, --at picks the one moment of the clip to show";
  if (!refusal.empty()) {
    fail(refusal);
    return 2;
  }
  if (o.realtime && !o.fpsGiven) o.settings.fps = 30.0;  // a live host's pace
  Session s;
  if (!openSession(o, s, clip)) return openFailed(s);
  const ParamInfo* varied = nullptr;
  if (vary) {
    varied = findParam(s.params, o.varyName);
    if (!varied) return runFailed("the plugin has no parameter '" + o.varyName + "'");
  }

  // The moments of a clip to show: as given, else six spread over it (or its
  // middle for --vary). The longest clip leads, as in render: the others
  // follow its frame times, placed into its frame, holding their last frame
  // after their end or, with --loop, starting over.
  std::string error;
  std::vector<double> times = o.at;
  std::string lead;
  if (clip) {
    double length = -1;
    for (const std::string& in : o.ins) {
      double l = 0;
      if (isPictureFile(in)) continue;
      if (!clipDuration(in, o.maxPixels, l, error)) return runFailed(error);
      if (l > length) length = l, lead = in;
    }
    if (times.empty()) {
      const int count = vary ? 1 : 6;
      for (int i = 0; i < count; ++i) times.push_back(length * (i + 0.5) / count);
    }
  }

  const int n = vary ? int(o.varyValues.size()) : int(times.size());
  fx::Image sheet;
  for (int i = 0; i < n; ++i) {
    std::string text;
    if (clip) {
      // The leading clip's frame at the moment, then every other input at
      // that frame's time.
      fx::Image leadFrame;
      double t = 0;
      if (!grabClipFrame(lead, o.settings.width, o.settings.height, o.settings.fit, times[vary ? 0 : size_t(i)],
                         o.maxPixels, leadFrame, t, error))
        return runFailed(error);
      s.inputs.clear();
      for (const std::string& in : o.ins) {
        fx::Image img;
        if (in == lead) img = leadFrame;
        else if (!followingFrame(in, leadFrame.width, leadFrame.height, o.settings.fit, t, o.loop, o.maxPixels, img,
                                 error))
          return runFailed(error);
        s.inputs.push_back(std::move(img));
      }
      text = timeLabel(t);
    }
    RenderSettings settings = o.settings;
    if (clip) settings.width = settings.height = 0;  // the frame is placed already
    if (s.lib.frameInputs() == 0 && settings.width <= 0) settings.width = s.input.width, settings.height = s.input.height;
    FrameRenderer r;
    if (!r.init(s.lib, s.inputList(), settings, error)) return runFailed(error);
    if (!applyParams(o, s, r)) return 1;
    float value = 0;
    if (varied) {
      if (!resolveValue(*varied, o.varyValues[size_t(i)], value)) return 1;
      if (!r.setParam(varied->index, value)) return runFailed("the plugin refused '" + varied->name + "'");
    }
    // A few frames, so that anything that follows the picture has settled.
    if (!renderFrames(r, o.framesGiven ? o.frames : 30, {}, o.realtime ? settings.fps : 0)) return 1;
    if (varied) {
      text = (clip ? text + "  " : std::string()) + varied->name + ": ";
      std::string element;
      for (size_t e = 0; e < varied->elementValues.size(); ++e)
        if (varied->elementValues[e] == value && element.empty()) element = varied->elementNames[e];
      text += !element.empty() ? element : s.lib.displayText(r.instance(), varied->index);
    }
    placeCell(sheet, r.readImage(), i, n, text);
  }
  if (!savePngSafely(o.out, sheet, o.in, error)) return runFailed(error);
  if (varied)
    std::printf("%s (%d settings of '%s')\n", o.out.c_str(), n, varied->name.c_str());
  else
    std::printf("%s (%d moments of '%s')\n", o.out.c_str(), n, o.in.c_str());
  return 0;
}

Command addCommand(CLI::App& fxhost, bool isSheet) {
  CLI::App* command = fxhost.add_subcommand(isSheet ? "sheet" : "render");
  auto o = std::make_shared<Options>();
  addOptions(*command, isSheet, *o);
  return [command, o, isSheet](const std::string& plugin) {
    o->plugin = plugin;
    if (!checkOptions(*command, *o)) return 2;
    return isSheet ? sheet(*o) : render(*o);
  };
}

}  // namespace

Command addRender(CLI::App& fxhost) { return addCommand(fxhost, false); }
Command addSheet(CLI::App& fxhost) { return addCommand(fxhost, true); }

}  // namespace host

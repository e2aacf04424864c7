/*
 * Runs an FFGL plugin continuously for the live page. One render thread owns the GL context, the
 * plugin and the inputs; request handlers only queue commands or read published copies under
 * mutex_. Each pass of run() applies the queued commands, takes new input frames and renders.
 * publishFrame then reads the framebuffer back only when a stream frame, a snapshot or a recording
 * wants it, and an encoder thread turns that frame into JPEG, PNG or recorded video. version_
 * counts changes for pages waiting in waitState, and generation_ counts plugin loads. The plugin
 * file is polled, and once it stays unchanged it is reloaded in place with its values carried
 * over.
 */
#include "host/live/live_host.h"

#include <GL/glew.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/clip_render.h"
#include "host/gl_lookup.h"
#include "host/live/encode.h"
#include "media/clip_writer.h"

namespace host::live {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Lets the plugin's log callback, which receives no context, reach the host. It is set in open and
// cleared by the destructor if it still points there.
LiveHost* g_host = nullptr;

// Reads a framebuffer's RGBA8 pixels, bottom row first, into `out` (sized
// once), leaving the read binding as it was.
void readFramebuffer(uint32_t framebuffer, int width, int height, std::vector<uint8_t>& out) {
  out.resize(size_t(width) * size_t(height) * 4);
  GLint prev = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // Pack alignment 1 keeps rows tightly packed. It is set back to 4, the GL default, afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
}

// Echoes each plugin log line to stderr and, while a host is open, into the page's log.
void FFGL_CALL logLine(char* line) {
  if (line) std::fprintf(stderr, "[plugin] %s\n", line);
  if (g_host && line) g_host->addLog(line);
}

double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Maps FFGL parameter types to the kinds the page knows. Any type not listed, including integers,
// is treated as a slider.
const char* kindName(uint32_t type) {
  switch (type) {
    case ffgl::kTypeBoolean: return "switch";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeText:
    case ffgl::kTypeFile:
    case ffgl::kTypeBuffer: return "text";
    default: return "slider";
  }
}

// A value for `p` from a page's JSON value: a number in the parameter's
// range, or an option's element name.
bool resolve(const ParamInfo& p, const json& v, float& out, std::string& error) {
  const std::string kind = kindName(p.type);
  // Text, file and buffer parameters all map to "text" and are refused.
  if (kind == "text") {
    error = "'" + p.name + "' is a text parameter; it cannot be set here";
    return false;
  }
  // An option may be named by its element name, given as a string.
  if (kind == "option" && v.is_string()) {
    for (size_t e = 0; e < p.elementNames.size(); ++e)
      if (p.elementNames[e] == v.get<std::string>()) {
        out = p.elementValues[e];
        return true;
      }
    error = "'" + p.name + "' has no element '" + v.get<std::string>() + "'";
    return false;
  }
  if (!v.is_number()) {
    error = "'" + p.name + "' wants a number";
    return false;
  }
  const double d = v.get<double>();
  if (!std::isfinite(d)) {
    error = "'" + p.name + "': the value is not a finite number";
    return false;
  }
  // An option given as a number must equal one of its element values exactly.
  if (kind == "option") {
    for (float ev : p.elementValues)
      if (double(ev) == d) {
        out = ev;
        return true;
      }
    error = "'" + p.name + "': " + v.dump() + " is none of its elements' values";
    return false;
  }
  if (kind == "switch" || kind == "event") {
    if (d != 0.0 && d != 1.0) {
      error = "'" + p.name + "' wants 0 or 1, got " + v.dump();
      return false;
    }
    out = float(d);
    return true;
  }
  // Only an integer parameter with a declared range uses that range; every other slider is held to
  // 0..1. For example, an integer ranged 0..10 accepts 7, while a float slider rejects 7.
  const double lo = p.hasRange && p.type == ffgl::kTypeInteger ? p.rangeMin : 0.0;
  const double hi = p.hasRange && p.type == ffgl::kTypeInteger ? p.rangeMax : 1.0;
  if (d < lo || d > hi) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "'%s': %s is out of range %g..%g", p.name.c_str(), v.dump().c_str(), lo, hi);
    error = buf;
    return false;
  }
  out = float(d);
  return true;
}

// Linear search. If names repeat, the first parameter with the name wins.
const ParamInfo* findByName(const std::vector<ParamInfo>& params, const std::string& name) {
  for (const ParamInfo& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

// Private folders for plugin copies are named after the process; those of
// processes that are gone (killed while loading) are removed.
const char* const kPrivatePrefix = "fxhost-live-";

// Scans /tmp for fxhost-live-PID- entries whose PID has no live process, meaning kill with signal
// 0 fails with ESRCH. Only entries that are real directories owned by this user are removed; lstat
// keeps symlinks out. An entry whose PID does not parse, or is not followed by '-', is left alone.
void removeStalePrivateFolders() {
  DIR* d = opendir("/tmp");
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(kPrivatePrefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + std::strlen(kPrivatePrefix), &end, 10);
    if (pid <= 0 || !end || *end != '-' || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
    struct stat st {};
    const std::string path = "/tmp/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) stale.push_back(path);
  }
  closedir(d);
  for (const std::string& path : stale) {
    std::error_code ec;
    // Errors are ignored. A folder that cannot be removed stays until a later scan.
    std::filesystem::remove_all(path, ec);
  }
}

// An input's trouble as the page shows it, naming the input once.
std::string inputError(const std::string& name, const std::string& error) {
  // If the source's message already contains the name, the name is not repeated. A failure "cannot
  // open 'x.mp4'" from input x.mp4 becomes "input cannot open 'x.mp4'".
  return error.find(name) != std::string::npos ? "input " + error : "input '" + name + "': " + error;
}

// Each digit is a fresh std::random_device draw, of which only the low four bits are kept.
std::string randomHex(int digits) {
  std::random_device rd;
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < digits; ++i) t += hex[rd() & 15];
  return t;
}

std::string timestampName() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // The name has one-second resolution. startRecording adds -2, -3 and so on when a name is taken.
  std::strftime(buf, sizeof buf, "fxhost-live-%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

// One loaded plugin: its library, its renderer instance, and the render thread's own copy of its
// parameters and values. A reload replaces it as a whole.
struct LiveHost::Loaded {
  PluginLibrary lib;  // declared first: the renderer goes before the library
  FrameRenderer renderer;
  std::vector<ParamInfo> params;
  std::vector<float> values;
  std::vector<uint32_t> eventsDown;  // events pressed this frame
  json info;
  // Set when the plugin has a parameter named "Person". It turns on the analysis figures.
  bool person = false;
};

// instance_ is a fresh random 16-digit id for each host, reported in stateJson.
LiveHost::LiveHost(LiveOptions options) : o_(std::move(options)), instance_(randomHex(16)) {}

// Shuts down in order: set the stop flag and wake the waiters, join the encoder, stop the inputs,
// release the plugin, then destroy the GL context it rendered with.
LiveHost::~LiveHost() {
  stop();
  if (encoder_.joinable()) encoder_.join();
  for (auto& s : sources_) s->stop();
  plugin_.reset();
  gl_.destroy();
  if (g_host == this) g_host = nullptr;
}

void LiveHost::addLog(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each line gets a rising sequence number and is cut to 2047 characters. Only the newest 200
    // lines are kept.
    log_.emplace_back(++logSeq_, line.substr(0, 2047));
    while (log_.size() > 200) log_.pop_front();
  }
  bump();
}

// The counter is raised under mutex_, so a waiter in waitState cannot miss a change between its
// check and its wait.
void LiveHost::bump() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++version_;
  }
  stateChanged_.notify_all();
}

// Wakes every waiter: the long polls on stateChanged_, the encoder on frameReady_ and the stream
// readers on jpegReady_. Each of them checks stop_.
void LiveHost::stop() {
  stop_ = true;
  bump();
  frameReady_.notify_all();
  jpegReady_.notify_all();
}

bool LiveHost::open(std::string& error) {
  g_host = this;
  // Inputs.
  std::vector<std::string> inputs = o_.inputs;
  // With no --in, a single empty input is used. It goes to makePictureSource and gives the default
  // 640x360 size.
  if (inputs.empty()) inputs.push_back("");
  sourceLabels_ = inputLabels(inputs);
  for (const std::string& in : inputs) {
    // Device names always get a stream source, even when they look like picture files.
    if (in.empty() || (!isDeviceInput(in) && isPictureFile(in))) {
      auto s = makePictureSource(in, o_.maxPixels, o_.fit, error);
      if (!s) return false;
      sources_.push_back(std::move(s));
    } else {
      sources_.push_back(makeStreamSource(in, o_.maxPixels, o_.fit));
    }
  }
  width_ = o_.width;
  height_ = o_.height;
  // Without --size, the first input decides the size: a picture's own size, 640x360 for the empty
  // input, or a probe of a stream.
  if (width_ <= 0 || height_ <= 0) {
    const std::string& first = inputs[0];
    if (first.empty() || (!isDeviceInput(first) && isPictureFile(first))) {
      fx::Image pic;
      if (!first.empty() && !fx::loadImage(first, pic, error, o_.maxPixels)) return false;
      width_ = first.empty() ? 640 : pic.width;
      height_ = first.empty() ? 360 : pic.height;
    } else if (!probeSize(first, o_.maxPixels, width_, height_, error)) {
      if (error.find(first) == std::string::npos) error = "'" + first + "': " + error;
      return false;
    }
  }
  // Opaque black until the first input frame arrives.
  input_.width = width_;
  input_.height = height_;
  input_.rgba.assign(size_t(width_) * size_t(height_) * 4, 0);
  // Only the alpha bytes are set to 255, so the colour stays black.
  for (size_t i = 3; i < input_.rgba.size(); i += 4) input_.rgba[i] = 255;
  sourceSeq_ = 0;
  // Only the chosen input starts here. takeFrame may then replace the black frame at once.
  sources_[0]->start(width_, height_, error);
  sources_[0]->takeFrame(input_, sourceSeq_);

  if (!gl_.create(error)) {
    error = "no OpenGL context: " + error;
    return false;
  }
  // Clears private plugin copies left by processes that ended before removing them.
  removeStalePrivateFolders();

  struct stat st {};
  // The plugin file's stamp is taken before loading, so watchPluginFile reloads only on a later
  // change. The stamp combines nanosecond mtime, size and inode.
  if (::stat(o_.plugin.c_str(), &st) == 0) seen_ = {(long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                                   (long long)st.st_size, (long long)st.st_ino};
  if (!loadPlugin(o_.plugin, plugin_, error)) return false;
  // Inputs given to a source plugin are refused. Without --in, the lone empty input is simply
  // unused.
  if (plugin_->renderer.inputCount() == 0 && !o_.inputs.empty()) {
    error = "'" + plugin_->lib.name() + "' is a source: it draws without an input; leave out --in (--size WxH sets "
            "what it draws)";
    return false;
  }
  // Command-line values.
  for (const auto& [name, text] : o_.params) {
    const ParamInfo* p = findByName(plugin_->params, name);
    if (!p) {
      error = "the plugin has no parameter '" + name + "'";
      return false;
    }
    json v;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // Text that parses fully as a number becomes a JSON number; anything else stays a string. For
    // example, 0.5 becomes a number, while Blur and 0.5x stay strings because strtod stops before
    // the x.
    if (!text.empty() && end && *end == '\0')
      v = d;
    else
      v = text;
    float f = 0;
    if (!resolve(*p, v, f, error)) return false;
    // The pointer's offset into params gives the index that params and values share.
    const size_t i = size_t(p - plugin_->params.data());
    plugin_->values[i] = f;
    plugin_->renderer.setParam(p->index, f);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = plugin_->params;
    values_ = plugin_->values;
    infoJson_ = plugin_->info.dump();
    // generation_ starts at 1 and rises with each successful reload.
    generation_ = 1;
  }
  // Publishes the plugin's display texts before any page asks for them.
  refreshDisplays(true);
  startSecondSource();
  // The encoder thread starts last, once width_, height_ and the plugin are settled.
  encoder_ = std::thread([this] { encoderLoop(); });
  return true;
}

bool LiveHost::loadPlugin(const std::string& path, std::unique_ptr<Loaded>& out, std::string& error) {
  // A private copy, under a new name each time: the file on disk may be
  // rewritten while loaded, and a library that stays mapped (or pinned
  // itself) would otherwise come back from the loader as it was.
  // (The library's own private copy is removed as soon as it is loaded.)
  auto l = std::make_unique<Loaded>();
  if (!l->lib.open(path, error, true)) return false;
  l->lib.setLogCallback(&logLine);
  l->params = l->lib.queryParameters();
  for (const ParamInfo& p : l->params) {
    // Events start released at 0; every other parameter starts at its default.
    l->values.push_back(p.type == ffgl::kTypeEvent ? 0.0f : p.defaultValue);
    if (p.name == "Person") l->person = true;
  }
  RenderSettings settings;
  settings.width = width_;
  settings.height = height_;
  settings.fps = o_.fps;
  // The renderer is sized from width_ and height_ and takes input_ as its first picture. On
  // failure l is destroyed and out is left untouched, so a failed reload keeps the running plugin.
  if (!l->renderer.init(l->lib, input_, settings, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  const ffgl::PluginInfo& info = l->lib.info();
  json j;
  j["file"] = path;
  j["name"] = l->lib.name();
  j["id"] = l->lib.uniqueId();
  j["api"] = std::to_string(info.apiMajorVersion) + "." + std::to_string(info.apiMinorVersion);
  j["type"] = pluginTypeName(info.pluginType);
  if (const ffgl::PluginExtendedInfo* ext = l->lib.extendedInfo()) {
    j["version"] = std::to_string(ext->pluginMajorVersion) + "." + std::to_string(ext->pluginMinorVersion);
    j["description"] = ext->description ? ext->description : "";
    j["about"] = ext->about ? ext->about : "";
  }
  // Capability answers come straight from the plugin. setTime and topLeftTextures are true only
  // when the plugin answers exactly 1.
  j["caps"] = {{"setTime", l->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapSetTime) == 1},
               {"minInputs", l->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMinInputs)},
               {"maxInputs", l->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapMaxInputs)},
               {"topLeftTextures",
                l->lib.callU(ffgl::kGetPluginCaps, ffgl::kCapTopLeftTextureOrientation) == 1}};
  j["gl"] = gl_.renderer();
  l->info = std::move(j);
  out = std::move(l);
  return true;
}

// --- requests from the pages ---

namespace {

// Parses without exceptions. A malformed body gives a discarded value and is reported the same way
// as a body that is not an object.
bool parseBody(const std::string& body, json& j, std::string& error) {
  j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the request body is not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

// Checks the request against the page-side copy params_ under mutex_, then queues it. The render
// thread applies it in applyCommands.
bool LiveHost::setParam(const std::string& body, std::string& error) {
  json j;
  if (!parseBody(body, j, error)) return false;
  if (!j.contains("name") || !j["name"].is_string() || !j.contains("value")) {
    error = "a parameter change is {\"name\": NAME, \"value\": VALUE}";
    return false;
  }
  const std::string name = j["name"].get<std::string>();
  // The lock is held across findByName because reload replaces params_.
  std::lock_guard<std::mutex> lock(mutex_);
  const ParamInfo* p = findByName(params_, name);
  if (!p) {
    error = "the plugin has no parameter '" + name + "'";
    return false;
  }
  float v = 0;
  if (!resolve(*p, j["value"], v, error)) return false;
  commands_.push_back({Command::SetParam, name, v, 0});
  return true;
}

bool LiveHost::resetParams(std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back({Command::Reset, {}, 0, 0});
  return true;
}

bool LiveHost::chooseSource(const std::string& body, std::string& error) {
  json j;
  if (!parseBody(body, j, error)) return false;
  // sources_ is filled only in open and never changes afterwards, so its size is read here without
  // the lock.
  if (!j.contains("index") || !j["index"].is_number_integer() || j["index"].get<int64_t>() < 0 ||
      j["index"].get<int64_t>() >= int64_t(sources_.size())) {
    error = "an input is {\"index\": 0.." + std::to_string(sources_.size() - 1) + "}";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back({Command::Source, {}, 0, j["index"].get<int>()});
  return true;
}

bool LiveHost::record(const std::string& body, std::string& error) {
  json j;
  if (!parseBody(body, j, error)) return false;
  if (!j.contains("on") || !j["on"].is_boolean()) {
    error = "recording is {\"on\": true|false}";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back({j["on"].get<bool>() ? Command::RecordOn : Command::RecordOff, {}, 0, 0});
  return true;
}

// Queues a promise that the encoder fulfils with a PNG of the next frame read back, then waits up
// to 10 seconds. After a timeout the promise stays queued and is fulfilled later, with nobody
// waiting on it.
bool LiveHost::snapshot(std::string& png, std::string& error) {
  std::future<std::pair<bool, std::string>> f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
      error = "fxhost is stopping";
      return false;
    }
    snapshots_.emplace_back();
    f = snapshots_.back().get_future();
  }
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    error = "no frame came";
    return false;
  }
  auto [ok, data] = f.get();
  if (!ok) {
    error = data;
    return false;
  }
  png = std::move(data);
  return true;
}

// Built entirely under mutex_, so a single reply never mixes state from before and after a reload.
std::string LiveHost::stateJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  json j;
  j["version"] = version_;
  j["instance"] = instance_;
  j["generation"] = generation_;
  // The plugin info is stored as text and parsed back here.
  j["plugin"] = json::parse(infoJson_, nullptr, false);
  json params = json::array();
  for (size_t i = 0; i < params_.size(); ++i) {
    const ParamInfo& p = params_[i];
    json q{{"index", p.index},       {"name", p.name},
           {"kind", kindName(p.type)}, {"type", p.type},
           {"group", p.group},       {"default", p.defaultValue},
           {"value", i < values_.size() ? values_[i] : p.defaultValue},
           {"display", i < displays_.size() ? displays_[i] : std::string()}};
    if (p.type == ffgl::kTypeOption) {
      json el = json::array();
      for (size_t e = 0; e < p.elementNames.size(); ++e)
        el.push_back({{"name", p.elementNames[e]}, {"value", p.elementValues[e]}});
      q["elements"] = el;
    }
    if (p.hasRange) q["range"] = {p.rangeMin, p.rangeMax};
    params.push_back(q);
  }
  j["params"] = params;
  j["error"] = error_;
  json log = json::array();
  for (const auto& [seq, text] : log_) log.push_back({{"seq", seq}, {"text", text}});
  j["log"] = log;
  j["figures"] = {{"fps", fpsReached_},
                  {"callMedianMs", callMedianMs_},
                  {"callWorstMs", callWorstMs_},
                  {"analysisPerSecond", analysisPerSecond_ < 0 ? json() : json(analysisPerSecond_)},
                  {"analysisSteady", analysisSteady_},
                  {"viewers", viewers_.load()}};
  json sources = json::array();
  for (const std::string& s : sourceLabels_) sources.push_back(s);
  j["sources"] = sources;
  j["source"] = source_;
  j["size"] = {width_, height_};
  j["fps"] = o_.fps;
  j["frame"] = frameNumber_;
  j["recording"] = {{"on", recording_}, {"file", recordFile_}, {"frames", recordedFrames_}, {"note", recordNote_}};
  return j.dump();
}

uint64_t LiveHost::waitState(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns the current version_ when it differs from seen, on stop, or after the timeout; after a
  // timeout it may still equal seen.
  stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return version_ != seen || stop_; });
  return version_;
}

std::shared_ptr<const JpegFrame> LiveHost::waitFrame(uint64_t after, int timeoutMs) {
  std::unique_lock<std::mutex> lock(frameMutex_);
  // Only a JPEG numbered above `after` counts, so a caller that passes the last number it received
  // gets each frame at most once. Returns nullptr on stop or timeout.
  jpegReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return stop_ || (jpeg_ && jpeg_->number > after); });
  if (stop_ || !jpeg_ || jpeg_->number <= after) return nullptr;
  return jpeg_;
}

// Wakes the encoder so it sees the new viewer count. publishFrame streams only while there are
// viewers.
void LiveHost::addViewer(int delta) {
  viewers_ += delta;
  frameReady_.notify_all();
}

// --- the render loop ---

void LiveHost::applyCommands() {
  // All commands are taken in one swap, so the lock is not held while the plugin is called. They
  // run in the order they were queued.
  std::vector<Command> cmds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cmds.swap(commands_);
  }
  if (cmds.empty()) return;
  Loaded& l = *plugin_;
  for (const Command& c : cmds) {
    switch (c.kind) {
      case Command::SetParam:
        // Applies to every parameter with that name. An event press is remembered so that run()
        // releases it after one frame; events never store a value.
        for (size_t i = 0; i < l.params.size(); ++i)
          if (l.params[i].name == c.name) {
            l.renderer.setParam(l.params[i].index, c.value);
            if (l.params[i].type == ffgl::kTypeEvent) {
              if (c.value != 0.0f) l.eventsDown.push_back(l.params[i].index);
            } else {
              l.values[i] = c.value;
            }
          }
        break;
      case Command::Reset:
        for (size_t i = 0; i < l.params.size(); ++i) {
          // Reset leaves event and text parameters alone and returns every other parameter to its
          // default.
          if (l.params[i].type == ffgl::kTypeEvent || !std::string("text").compare(kindName(l.params[i].type)))
            continue;
          l.values[i] = l.params[i].defaultValue;
          l.renderer.setParam(l.params[i].index, l.values[i]);
        }
        break;
      case Command::Source: switchSource(c.source); break;
      case Command::RecordOn: startRecording(); break;
      case Command::RecordOff: stopRecording(); break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pages see the new values only after all of this pass's commands have run.
    values_ = l.values;
  }
  refreshDisplays(true);
}

void LiveHost::refreshDisplays(bool force) {
  // Unless forced, display texts are re-read every fps/4+1 frames; at 60 fps that is every 16th
  // frame.
  if (!force && --displayCountdown_ > 0) return;
  displayCountdown_ = int64_t(o_.fps / 4) + 1;
  std::vector<std::string> texts;
  texts.reserve(plugin_->params.size());
  // The plugin is asked for one display text per parameter, which is why the refresh is rationed.
  for (const ParamInfo& p : plugin_->params) texts.push_back(plugin_->lib.displayText(plugin_->renderer.instance(), p.index));
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts != displays_) {
      displays_.swap(texts);
      changed = true;
    }
  }
  // A forced refresh bumps even when no text changed, because the values published just before it
  // may have.
  if (changed || force) bump();
}

// The input after the chosen one, wrapping around. With three inputs and input 2 chosen it is
// input 0; with a single input it is the chosen input itself.
size_t LiveHost::secondSource() const { return (size_t(source_) + 1) % sources_.size(); }

// The newest frames of the chosen input (an effect's, a mixer's first) and,
// for a mixer, of the input after it in the chooser (its second; the same
// input when there is only one). A source takes none.
void LiveHost::takeInputs() {
  FrameRenderer& r = plugin_->renderer;
  if (r.inputCount() == 0) return;
  std::string error;
  // The plugin's first texture is updated only when takeFrame reports a frame.
  const bool first = sources_[size_t(source_)]->takeFrame(input_, sourceSeq_);
  if (first) r.updateInput(0, input_, error);
  if (r.inputCount() < 2) return;
  // With a single input, a mixer gets the same frame on every slot.
  if (secondSource() == size_t(source_)) {
    if (first)
      for (size_t i = 1; i < r.inputCount(); ++i) r.updateInput(i, input_, error);
  } else if (sources_[secondSource()]->takeFrame(input2_, source2Seq_)) {
    for (size_t i = 1; i < r.inputCount(); ++i) r.updateInput(i, input2_, error);
  }
}

void LiveHost::startSecondSource() {
  // A second input is started only for a mixer (two or more inputs) whose next input differs from
  // the chosen one. A start failure is shown on the page.
  if (!plugin_ || plugin_->renderer.inputCount() < 2 || secondSource() == size_t(source_)) return;
  source2Seq_ = 0;
  std::string error;
  if (!sources_[secondSource()]->start(width_, height_, error)) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
  }
}

void LiveHost::switchSource(int index) {
  // Out-of-range indexes and the input already chosen are ignored.
  if (index < 0 || size_t(index) >= sources_.size() || index == source_) return;
  sources_[size_t(source_)]->stop();
  // The old second input is stopped unless it is the new choice.
  if (secondSource() != size_t(index)) sources_[secondSource()]->stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);  // the pages read it
    source_ = index;
  }
  sourceSeq_ = 0;
  std::string error;
  const bool started = sources_[size_t(index)]->start(width_, height_, error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The last input's trouble is not this one's.
    error_ = started ? std::string() : inputError(sources_[size_t(index)]->name(), error);
  }
  bump();
  // The new second input is the one after index.
  startSecondSource();
}

void LiveHost::startRecording() {
  // recordMutex_ is taken before mutex_, the same order encoderLoop uses, so the two threads never
  // take these locks in opposite orders.
  std::lock_guard<std::mutex> lock(recordMutex_);
  if (writer_) return;
  // Matroska written as it goes: whatever ends the process, the file holds
  // every cluster written so far; a clean stop adds the index.
  std::string file = o_.recordDir + "/" + timestampName() + ".mkv";
  // Names taken within the same second get -2, -3 and so on.
  for (int n = 2; std::filesystem::exists(file); ++n)
    file = o_.recordDir + "/" + timestampName() + "-" + std::to_string(n) + ".mkv";
  auto w = std::make_unique<media::ClipWriter>();
  media::WriterSettings ws;
  ws.width = width_;
  ws.height = height_;
  ws.timeBaseNum = 1;
  // Timestamps are in milliseconds, matching the pts that encoderLoop computes.
  ws.timeBaseDen = 1000;
  ws.frameRate = o_.fps;
  ws.growing = true;
  std::string error;
  std::lock_guard<std::mutex> state(mutex_);
  if (!w->open(file, ws, error) || !w->begin(error)) {
    recordNote_ = "cannot record: " + error;
  } else {
    writer_ = std::move(w);
    // recordActive_ is the atomic flag publishFrame reads without a lock; recording_ is the page's
    // copy under mutex_.
    recordActive_ = true;
    recording_ = true;
    recordFile_ = file;
    recordedFrames_ = 0;
    recordNote_.clear();
    recordStart_ = nowSeconds();
    // A lastPts_ of -1 means no frame has been written yet, so the encoder restarts the clock at
    // the first frame.
    lastPts_ = -1;
  }
  // No notify here: applyCommands ends with a forced refresh, which bumps and wakes the pages.
  ++version_;
}

void LiveHost::stopRecording() {
  std::unique_ptr<media::ClipWriter> w;
  {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // The writer is taken out under recordMutex_, so the encoder stops writing to it. finish then
    // runs without that lock.
    w = std::move(writer_);
    recordActive_ = false;
  }
  if (!w) return;
  std::string error;
  const bool ok = w->finish(error);
  std::lock_guard<std::mutex> state(mutex_);
  recording_ = false;
  recordNote_ = ok ? "saved " + recordFile_ : "recording failed: " + error;
  ++version_;
}

// Runs on the render thread and decides whether this frame is read back at all. Readback happens
// only when a snapshot, the stream or a recording wants the frame, and the pixels reach the
// encoder through the pending slot.
void LiveHost::publishFrame() {
  const bool rec = recordActive_.load();
  bool encoderFree = false;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // The encoder counts as free when it is idle and has already taken the last frame handed over.
    encoderFree = !encoderBusy_ && pendingNumber_ == takenNumber_;
  }
  // Snapshots share the frames read back for the stream and the recording:
  // one frame for all the pages waiting, handed over when the encoder is
  // free, and made into PNG there. Asking often never costs the loop more
  // than the stream does.
  bool snap = false;
  if (encoderFree) {
    std::lock_guard<std::mutex> lock(mutex_);
    // snapshotTaken_ marks that a frame for the waiting snapshots is already on its way.
    // encoderLoop clears it when it answers them.
    snap = !snapshots_.empty() && !snapshotTaken_;
    if (snap) snapshotTaken_ = true;
  }
  // The stream takes a frame when one is due and the encoder is free; a
  // recording takes every frame it can get.
  bool stream = false;
  if (viewers_.load() > 0) {
    const double t = nowSeconds();
    stream = encoderFree && t >= nextStreamFrame_;
    // The stream rate is the lower of kStreamFps and --fps. The next due time advances by one
    // period but never falls more than 50 ms behind now. At a stream rate of 30 with t = 10.2 and
    // due 10.0, the next due time is max(10.033, 10.15) = 10.15.
    if (stream) nextStreamFrame_ = std::max(nextStreamFrame_ + 1.0 / std::min(kStreamFps, o_.fps), t - 0.05);
  }
  if (!snap && !rec && !stream) return;
  readFramebuffer(plugin_->renderer.framebuffer(), width_, height_, readPixels_);
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // Swapped rather than copied. The previous pending buffer becomes the next readback target.
    pendingPixels_.swap(readPixels_);
    // A stream frame or a snapshot not yet taken stays wanted when a
    // recorded one replaces it.
    const bool untaken = pendingNumber_ > takenNumber_;
    // When a recording frame replaces an untaken one, the stream and snapshot flags carry over to
    // it.
    pendingStream_ = stream || (pendingStream_ && untaken);
    pendingSnapshot_ = snap || (pendingSnapshot_ && untaken);
    pendingNumber_ = frameNumber_;
  }
  frameReady_.notify_all();
}

void LiveHost::encoderLoop() {
  // Below the render loop: on a busy machine, the stream gives way.
  setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);
  std::vector<uint8_t> scratch;
  for (;;) {
    uint64_t number = 0;
    bool stream = false, snap = false;
    {
      std::unique_lock<std::mutex> lock(frameMutex_);
      encoderBusy_ = false;
      // Sleeps until a frame newer than the last one taken is pending, or the host stops.
      frameReady_.wait(lock, [&] { return stop_ || pendingNumber_ > takenNumber_; });
      if (stop_) break;
      // The swap lets encoding happen outside the lock while publishFrame fills pendingPixels_
      // again.
      encodingPixels_.swap(pendingPixels_);
      number = takenNumber_ = pendingNumber_;
      stream = pendingStream_;
      snap = pendingSnapshot_;
      pendingStream_ = pendingSnapshot_ = false;
      encoderBusy_ = true;
    }
    // A buffer of the wrong size, such as one with nothing read into it yet, is skipped.
    if (encodingPixels_.size() != size_t(width_) * size_t(height_) * 4) continue;
    if (snap) {
      // Once for every page that asked before this frame was read.
      std::string png, error;
      // The PNG needs straight alpha with the top row first, so the frame is unpremultiplied and
      // flipped.
      const bool ok = encodePng(unpremultiplyFlipped(encodingPixels_, width_, height_), png, error);
      std::vector<std::promise<std::pair<bool, std::string>>> waiting;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting.swap(snapshots_);
        // Pages that ask after this swap wait for the next frame.
        snapshotTaken_ = false;
      }
      for (auto& p : waiting) p.set_value({ok, ok ? png : error});
    }
    {
      std::lock_guard<std::mutex> lock(recordMutex_);
      if (writer_) {
        // The clip starts at its first frame (a container counts its length from 0).
        if (lastPts_ < 0) recordStart_ = nowSeconds();
        // pts is milliseconds since the first recorded frame and is forced to rise by at least 1.
        // Two frames landing in the same millisecond, 40 ms in, get 40 and 41.
        int64_t pts = int64_t((nowSeconds() - recordStart_) * 1000.0);
        if (pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        std::string error;
        // The frame is passed from its last row with a negative stride, so the writer reads it top
        // row first.
        const bool ok = writer_->writeVideo(encodingPixels_.data() + size_t(height_ - 1) * size_t(width_) * 4,
                                            -ptrdiff_t(width_) * 4, pts, error);
        std::lock_guard<std::mutex> state(mutex_);
        if (ok)
          ++recordedFrames_;
        else
          recordNote_ = "recording: " + error;
      }
    }
    // The viewer count is checked again, so no JPEG is made if the last viewer left after
    // publishFrame.
    if (stream && viewers_.load() > 0) {
      auto f = std::make_shared<JpegFrame>();
      f->number = number;
      std::string error;
      // JPEG quality is 80. A failed encoding leaves the previous frame in jpeg_.
      if (!encodeJpeg(encodingPixels_.data(), width_, height_, 80, scratch, f->data, error)) continue;
      {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Published as a shared_ptr, so readers keep their frame while a newer one replaces it.
        jpeg_ = std::move(f);
      }
      jpegReady_.notify_all();
    }
  }
}

void LiveHost::watchPluginFile() {
  struct stat st {};
  FileStamp now;
  if (::stat(o_.plugin.c_str(), &st) == 0)
    now = {(long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, (long long)st.st_size,
           (long long)st.st_ino};
  // A stamp that matches seen_, or one with a negative size, resets the wait.
  if (now == seen_ || now.size < 0) {
    pendingChecks_ = 0;
    return;
  }
  // A changed file is loaded once it has not changed for half a second (a
  // linker or a copy may still be writing it).
  const double t = nowSeconds();
  // The first sighting of a new stamp, or a stamp that changed again, restarts the quiet period.
  if (pendingChecks_ == 0 || !(now == pending_)) {
    pending_ = now;
    pendingSince_ = t;
    pendingChecks_ = 1;
    return;
  }
  // run() calls this every 250 ms, so the reload comes at the first check at least kQuietSeconds
  // after the stamp settled.
  if (t - pendingSince_ < kQuietSeconds) return;
  // seen_ is updated before reloading, so a file that fails to load is not retried until it
  // changes again.
  seen_ = now;
  pendingChecks_ = 0;
  reload();
}

void LiveHost::reload() {
  std::unique_ptr<Loaded> next;
  std::string error;
  if (!loadPlugin(o_.plugin, next, error)) {
    std::fprintf(stderr, "fxhost: reload failed, the previous plugin keeps running: %s\n", error.c_str());
    // The default framebuffer is bound again, since the failed load may have changed the binding.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = "reload failed, the previous plugin keeps running: " + error;
    ++version_;
    stateChanged_.notify_all();
    return;
  }
  // Values carried over by name (and kind); events start released.
  for (size_t i = 0; i < next->params.size(); ++i) {
    const ParamInfo& p = next->params[i];
    if (p.type == ffgl::kTypeEvent) continue;
    const ParamInfo* old = findByName(plugin_->params, p.name);
    // A value carries over only to a parameter with the same name and type, and only if it is
    // still valid for the new parameter. Otherwise the new default stays.
    if (!old || old->type != p.type) continue;
    const float v = plugin_->values[size_t(old - plugin_->params.data())];
    float resolved = 0;
    std::string ignored;
    if (!resolve(p, json(double(v)), resolved, ignored)) continue;
    next->values[i] = resolved;
    next->renderer.setParam(p.index, resolved);
  }
  // Read before the swap: a plugin that was already a mixer has its second input running.
  const bool wasMixer = plugin_->renderer.inputCount() >= 2;
  plugin_ = std::move(next);  // the old instance is de-instantiated, its library closed
  if (!wasMixer) startSecondSource();
  // Analysis tracking starts afresh for the new plugin.
  analysisWatch_ = AnalysisResults();
  std::fprintf(stderr, "fxhost: reloaded %s (%s)\n", o_.plugin.c_str(), plugin_->lib.name().c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = plugin_->params;
    values_ = plugin_->values;
    // Cleared so that no old display texts show against the new parameters before the refresh
    // below.
    displays_.clear();
    infoJson_ = plugin_->info.dump();
    error_.clear();
    ++generation_;
  }
  refreshDisplays(true);
}

void LiveHost::updateFigures() {
  // Called once a frame: the rate is the frames after the window's first
  // over the time from the first to the last, so a window never counts
  // a frame more than the time it spans holds.
  const double now = nowSeconds();
  // The first call only opens the window.
  if (windowStart_ == 0) {
    windowStart_ = windowLast_ = now;
    windowFrames_ = 0;
    return;
  }
  ++windowFrames_;
  windowLast_ = now;
  if (now - windowStart_ < 1.0) return;
  const double elapsed = now - windowStart_;
  std::vector<double> calls(callMs_.begin(), callMs_.end());
  std::sort(calls.begin(), calls.end());
  std::string sourceError = sources_[size_t(source_)]->lastError();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Capped at --fps. For example, 61 frames in 1.01 s at 60 fps gives 60.
    fpsReached_ = std::min(double(windowFrames_) / elapsed, o_.fps);
    // The median and worst of the recent processFrameAt durations held in callMs_.
    callMedianMs_ = calls.empty() ? 0 : calls[calls.size() / 2];
    callWorstMs_ = calls.empty() ? 0 : calls.back();
    // -1, which is published as null, when the plugin has no person analyser.
    analysisPerSecond_ = plugin_->person ? analysisResults_ / elapsed : -1;
    analysisSteady_ = plugin_->person && analysisResults_ == 0 && analysisWatch_.anybody();
    // An input error is set here but never cleared here; switchSource clears it.
    if (!sourceError.empty()) error_ = inputError(sources_[size_t(source_)]->name(), sourceError);
  }
  windowFrames_ = 0;
  analysisResults_ = 0;
  windowStart_ = now;
  bump();
}

void LiveHost::run() {
  // The period as a clock duration; 30 fps gives about 33,333,333 ns.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o_.fps));
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;
  Clock::time_point nextWatch = start;
  // The call-time window holds about three seconds of frames, clamped between 10 and 1000; 60 fps
  // gives 180.
  const size_t callWindow = size_t(std::clamp(o_.fps * 3.0, 10.0, 1000.0));
  callMs_.reserve(callWindow);
  while (!stop_) {
    std::this_thread::sleep_until(due);
    due += period;
    const Clock::time_point now = Clock::now();
    // If the loop has fallen more than one period behind, the schedule restarts from now.
    if (due < now - period) due = now;  // after a stall, no burst of frames to catch up

    applyCommands();
    takeInputs();
    // The plugin's time is wall time since the loop started, not a frame count times the period,
    // so dropped frames do not slow its clock.
    const double t = std::chrono::duration<double>(now - start).count();
    const Clock::time_point c0 = Clock::now();
    plugin_->renderer.processFrameAt(t);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
    // Once full, callMs_ works as a ring, with callNext_ wrapping modulo the window.
    if (callMs_.size() < callWindow)
      callMs_.push_back(ms);
    else
      callMs_[callNext_++ % callWindow] = ms;
    // Events pressed this frame are released after one processFrameAt, so a press is a
    // single-frame pulse.
    for (uint32_t index : plugin_->eventsDown) plugin_->renderer.setParam(index, 0.0f);
    plugin_->eventsDown.clear();
    // Every frame finished, as a presented one is: a driver may drop the
    // work of a frame nothing waits for, and the loop's rate would count
    // frames never drawn.
    glFinish();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // frameNumber_ is updated under mutex_ because stateJson reads it; publishFrame reads it on
      // this same thread.
      ++frameNumber_;
    }

    // A person analyser's results, counted as its network mask changes.
    if (plugin_->person) {
      // The mask is looked for only after a few frames have been rendered.
      if (!analysisWatch_.found() && plugin_->renderer.framesRendered() > 2) analysisWatch_.find();
      if (analysisWatch_.changed()) ++analysisResults_;
    }
    publishFrame();
    refreshDisplays(false);
    updateFigures();
    // The plugin file is polled every 250 ms.
    if (now >= nextWatch) {
      nextWatch = now + std::chrono::milliseconds(250);
      watchPluginFile();
    }
  }

  // Shutting down: waiting pages are told, a recording is closed playable.
  frameReady_.notify_all();
  // The encoder is joined before the snapshots are failed, so no promise can be answered twice.
  if (encoder_.joinable()) encoder_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& p : snapshots_) p.set_value({false, "fxhost is stopping"});
    snapshots_.clear();
  }
  // Closing the writer finishes the file with its index.
  stopRecording();
  for (auto& s : sources_) s->stop();
  // The plugin is released before the GL context it used.
  plugin_.reset();
  gl_.destroy();
}

}  // namespace host::live

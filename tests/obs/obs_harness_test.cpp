// The OBS module in libobs itself, on a private X display with OBS's own
// OpenGL renderer: registration against what fxhost reads from the same
// libraries, frames against fxhost's renders, settings, GL state, add/remove
// cycles, and the libraries that cannot be hosted.
#include <gtest/gtest.h>
#include <graphics/vec4.h>
#include <obs.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <GL/glew.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <regex>
#include <sstream>

#include "host/alloc_counter.h"
#include "host/gl_checks.h"
#include "tests/obs/obs_rig.h"
#include "tests/obs/test_pictures.h"
#include "tests/host/foreign_expected.h"
#include "tests/obs/xvfb.h"
#include "tests/support/fxhost_info.h"
#include "tests/support/thread_checks.h"

using obstest::ObsRig;

namespace {

const std::string kPlugins = FX_PLUGIN_DIR;
const std::string kTestData = FX_TESTDATA_DIR;
const std::string kWork = OBS_TEST_WORK_DIR;
const std::string kUnhostable = kWork + "/unhostable";
const std::string kSources = kWork + "/sources";  // a source plugin of the tests' own
constexpr int kWidth = 512, kHeight = 512;  // the astronaut photograph's size

int run(const std::string& command, std::string& out) {
  out.clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p);
}

double shareWithin(const fx::Image& a, const fx::Image& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.empty()) return 0.0;
  size_t within = 0;
  const size_t pixels = size_t(a.width) * size_t(a.height);
  for (size_t i = 0; i < pixels; ++i) {
    bool ok = true;
    for (size_t c = 0; c < 4; ++c) ok = ok && std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c])) <= tolerance;
    within += ok ? 1 : 0;
  }
  return double(within) / double(pixels);
}

fx::Image loadPicture(const std::string& path) {
  fx::Image img;
  std::string error;
  if (!fx::loadImage(path, img, error)) ADD_FAILURE() << error;
  return img;
}

// ---- what fxhost reads from a library ----

using fxtest::FxhostInfo;
using fxtest::FxhostParam;

FxhostInfo fxhostInfo(const std::string& library) {
  std::string out;
  EXPECT_EQ(run(std::string(FXHOST) + " info " + library, out), 0) << out;
  return fxtest::parseFxhostInfo(out);
}

std::string filterIdFor(const std::string& uniqueId) {
  std::string id = "ffgl_";
  char hex[3];
  for (unsigned char c : uniqueId) {
    std::snprintf(hex, sizeof hex, "%02X", unsigned(c));
    id += hex;
  }
  return id;
}

struct Shipped {
  const char* library;
  const char* name;
};
const Shipped kShipped[] = {{"ZunFxPhoneLcd.so", "Zun FX PhoneLCD"}, {"ZunFxPerson.so", "Zun FX Person"}};

std::string idOf(const char* library) { return filterIdFor(fxhostInfo(kPlugins + "/" + library).fields["unique id"]); }

// ---- sources ----

struct SourceDeleter {
  void operator()(obs_source_t* s) const { obs_source_release(s); }
};
using Source = std::unique_ptr<obs_source_t, SourceDeleter>;

Source imageSource(const std::string& path) {
  return Source(obstest::makeSource("image_source", "picture", "{\"file\": \"" + path + "\"}"));
}

Source filter(const std::string& id, const std::string& json) {
  return Source(obstest::makeSource(id.c_str(), "ffgl filter", json));
}

// Shows `source` alone on the canvas until the object goes.
struct OnAir {
  explicit OnAir(obs_source_t* s) { obs_set_output_source(0, s); }
  ~OnAir() { obs_set_output_source(0, nullptr); }
};

void update(obs_source_t* s, const std::string& json) {
  obs_data_t* d = obs_data_create_from_json(json.c_str());
  obs_source_update(s, d);
  obs_data_release(d);
}

fx::Image nextFrame() {
  fx::Image out;
  EXPECT_TRUE(ObsRig::get().frameAfterNow(out)) << "OBS rendered no frame";
  return out;
}

fx::Image fxhostRender(const char* library, const std::string& in, const std::string& params) {
  const std::string ref = kWork + "/fxhost_render.png";
  std::string out;
  EXPECT_EQ(run(std::string(FXHOST) + " render " + kPlugins + "/" + library + " --in " + in + " --out " + ref +
                    " --frames 30 --fps 60 " + params,
                out),
            0)
      << out;
  return loadPicture(ref);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- the process: one virtual display, one libobs ----

obstest::VirtualDisplay display;

class ObsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run("rm -rf '" + kWork + "' && mkdir -p '" + kUnhostable + "' '" + kSources + "' && cp '" +
                      FX_TEST_PLUGIN_DIR + "/FxForeign_source.so' '" + kSources + "/'",
                  out),
              0)
        << out;
    makeUnhostableFolder();
    // Hostable libraries after the ones that are not.
    setenv("FFGL_PLUGIN_PATH", (kUnhostable + ":" + kPlugins + ":" + kSources).c_str(), 1);
    std::string error;
    ASSERT_TRUE(display.start(kWork + "/xvfb.log", error)) << error;
    ASSERT_TRUE(ObsRig::get().start(kWidth, kHeight, 30, error)) << error << "\n" << ObsRig::get().log();
    ASSERT_TRUE(ObsRig::get().loadModule(std::string(OBS_SYSTEM_MODULES) + "/image-source.so",
                                         std::string(OBS_SYSTEM_MODULE_DATA) + "/image-source", error))
        << error;
    ASSERT_TRUE(ObsRig::get().loadModule(OBS_MODULE, kWork, error)) << error << "\n" << ObsRig::get().log();
  }
  void TearDown() override {
    ObsRig::get().stop();
    display.stop();
  }

 private:
  // A plugin cut short, a text file under a library's name, a 32-bit
  // library, and a plugin that refuses every frame (hostable).
  static void makeUnhostableFolder() {
    std::ifstream real(kPlugins + "/ZunFxPhoneLcd.so", std::ios::binary);
    std::vector<char> head(8192);
    real.read(head.data(), std::streamsize(head.size()));
    std::ofstream(kUnhostable + "/broken.so", std::ios::binary).write(head.data(), real.gcount());
    std::ofstream(kUnhostable + "/readme.so") << "not a library\n";
    std::ofstream elf32(kUnhostable + "/old32.so", std::ios::binary);
    unsigned char header[52] = {0x7f, 'E', 'L', 'F', 1 /*32-bit*/, 1 /*little endian*/, 1 /*version*/};
    header[16] = 3;   // shared object
    header[18] = 3;   // i386
    header[20] = 1;   // version
    header[40] = 52;  // header size
    elf32.write(reinterpret_cast<const char*>(header), sizeof header);
    std::ifstream odd(std::string(FX_TEST_PLUGIN_DIR) + "/FxTestOdd.so", std::ios::binary);
    std::ofstream(kUnhostable + "/FxTestOdd.so", std::ios::binary) << odd.rdbuf();
  }
};

// ---- registration ----

TEST(ObsRegistration, FiltersCarryWhatFxhostInfoPrints) {
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.name);
    const FxhostInfo info = fxhostInfo(kPlugins + "/" + s.library);
    ASSERT_FALSE(info.params.empty());
    ASSERT_EQ(info.fields.at("name"), s.name);
    const std::string id = filterIdFor(info.fields.at("unique id"));
    ASSERT_STREQ(obs_source_get_display_name(id.c_str()), s.name) << ObsRig::get().log();
    EXPECT_EQ(obs_get_source_output_flags(id.c_str()) & OBS_SOURCE_VIDEO, uint32_t(OBS_SOURCE_VIDEO));

    obs_properties_t* props = obs_get_source_properties(id.c_str());
    obs_data_t* defaults = obs_get_source_defaults(id.c_str());
    ASSERT_NE(props, nullptr);
    size_t leaves = 0;
    std::function<void(obs_properties_t*)> count = [&](obs_properties_t* ps) {
      for (obs_property_t* p = obs_properties_first(ps); p; obs_property_next(&p)) {
        if (obs_property_get_type(p) == OBS_PROPERTY_GROUP) count(obs_property_group_content(p));
        else ++leaves;
      }
    };
    count(props);
    EXPECT_EQ(leaves, info.params.size()) << "one property per parameter";

    for (const FxhostParam& p : info.params) {
      SCOPED_TRACE(p.name);
      obs_properties_t* home = props;
      if (!p.group.empty()) {
        obs_property_t* group = obs_properties_get(props, ("group:" + p.group).c_str());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(obs_property_get_type(group), OBS_PROPERTY_GROUP);
        EXPECT_EQ(std::string(obs_property_description(group)), p.group);
        home = obs_property_group_content(group);
      }
      obs_property_t* prop = obs_properties_get(home, p.name.c_str());
      ASSERT_NE(prop, nullptr) << "in its group's properties, stored by its name";
      EXPECT_EQ(std::string(obs_property_description(prop)), p.name);
      const char* key = p.name.c_str();
      if (p.type == "standard") {
        ASSERT_EQ(obs_property_get_type(prop), OBS_PROPERTY_FLOAT);
        EXPECT_EQ(obs_property_float_type(prop), OBS_NUMBER_SLIDER);
        EXPECT_EQ(obs_property_float_min(prop), 0.0);
        EXPECT_EQ(obs_property_float_max(prop), 1.0);
        EXPECT_NEAR(obs_data_get_default_double(defaults, key), p.defaultValue, 0.0005);
      } else if (p.type == "boolean") {
        ASSERT_EQ(obs_property_get_type(prop), OBS_PROPERTY_BOOL);
        EXPECT_EQ(obs_data_get_default_bool(defaults, key), p.defaultValue != 0.0);
      } else if (p.type == "event") {
        EXPECT_EQ(obs_property_get_type(prop), OBS_PROPERTY_BUTTON);
      } else if (p.type == "option") {
        ASSERT_EQ(obs_property_get_type(prop), OBS_PROPERTY_LIST);
        ASSERT_EQ(obs_property_list_item_count(prop), p.elements.size());
        std::string expectedDefault;
        for (size_t i = 0; i < p.elements.size(); ++i) {
          EXPECT_EQ(obs_property_list_item_name(prop, i), p.elements[i].second);
          EXPECT_EQ(obs_property_list_item_string(prop, i), p.elements[i].second);
          if (p.elements[i].first == p.defaultValue) expectedDefault = p.elements[i].second;
        }
        EXPECT_EQ(obs_data_get_default_string(defaults, key), expectedDefault);
      } else {
        ADD_FAILURE() << "no property form for an fxhost '" << p.type << "' parameter";
      }
    }
    obs_data_release(defaults);
    obs_properties_destroy(props);
  }
}

TEST(ObsRegistration, LibrariesThatCannotBeHostedAreSkippedWithALogLine) {
  const std::string log = ObsRig::get().log();
  for (const char* file : {"broken.so", "readme.so", "old32.so"}) {
    const std::regex line("\\[ffgl\\] skipped: '" + kUnhostable + "/" + file + "' ");
    EXPECT_TRUE(std::regex_search(log, line)) << file << "\n" << log;
  }
  EXPECT_NE(log.find("old32.so' is a 32-bit library"), std::string::npos) << log;
  // Everything after them in the search path is still there.
  for (const Shipped& s : kShipped) EXPECT_STREQ(obs_source_get_display_name(idOf(s.library).c_str()), s.name);
  EXPECT_NE(log.find("FxTestOdd.so' as filter"), std::string::npos) << log;
  EXPECT_NE(log.find("FxForeign_source.so' as input " + filterIdFor("XFSR")), std::string::npos) << log;
  EXPECT_EQ(obs_get_source_output_flags(filterIdFor("XFSR").c_str()) & OBS_SOURCE_CUSTOM_DRAW,
            uint32_t(OBS_SOURCE_CUSTOM_DRAW));
}

TEST(ObsRegistration, SlidersNameTheirValueInThePluginsOwnText) {
  // fxhost info's display column: a fresh instance's text for each default.
  std::string out;
  ASSERT_EQ(run(std::string(FXHOST) + " info " + kPlugins + "/ZunFxPhoneLcd.so", out), 0) << out;
  const std::regex row(R"(\n\d+\s+Pixel Size\s+standard\s+\S+\s+\S+\s+(\S+ px))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, row)) << out;
  const std::string atDefault = m[1];

  Source image = imageSource(kTestData + "/astronaut.png");
  Source lcd = filter(idOf("ZunFxPhoneLcd.so"), "{}");
  obs_source_filter_add(image.get(), lcd.get());
  OnAir air(image.get());
  auto description = [&] {
    nextFrame();
    obs_properties_t* props = obs_source_properties(lcd.get());
    obs_property_t* group = obs_properties_get(props, "group:Look");
    obs_property_t* p = group ? obs_properties_get(obs_property_group_content(group), "Pixel Size") : nullptr;
    std::string text = p && obs_property_long_description(p) ? obs_property_long_description(p) : "";
    obs_properties_destroy(props);
    return text;
  };
  EXPECT_NE(description().find(atDefault), std::string::npos) << atDefault;
  update(lcd.get(), "{\"Pixel Size\": 1.0}");
  const std::string changed = description();
  EXPECT_EQ(changed.find(atDefault), std::string::npos) << changed;
  EXPECT_NE(changed.find(" px"), std::string::npos) << changed;
  obs_source_filter_remove(image.get(), lcd.get());
}

// ---- frames ----

// "Foreign Source" (tests/fixtures/foreign_plugin.cpp) draws a pattern that
// moves with the host time: its picture in OBS, at OBS's frame time, against
// fxhost's at that time. The time is read back from the picture: red is
// fract(u + seconds / 4) at every pixel, so the circular mean of red - u over
// a row gives the phase without the rounding of any one pixel.
TEST(ObsSources, AnFfglSourceDrawsWhatFxhostRenderDrawsAtItsTime) {
  const std::string id = filterIdFor("XFSR");
  Source src(obstest::makeSource(id.c_str(), "ffgl source", "{\"ffgl.width\": 320, \"ffgl.height\": 200}"));
  ASSERT_TRUE(src);
  EXPECT_EQ(obs_source_get_width(src.get()), 320u);
  EXPECT_EQ(obs_source_get_height(src.get()), 200u);
  // The canvas's size, set in the properties (OBS applies it at its next
  // frame).
  update(src.get(), "{\"ffgl.width\": " + std::to_string(kWidth) + ", \"ffgl.height\": " + std::to_string(kHeight) + "}");
  OnAir air(src.get());
  nextFrame();
  EXPECT_EQ(obs_source_get_width(src.get()), uint32_t(kWidth));
  EXPECT_EQ(obs_source_get_height(src.get()), uint32_t(kHeight));
  const size_t refusedBefore = countOf(ObsRig::get().log(), "An effect is already active");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const fx::Image got = nextFrame();
    ASSERT_EQ(got.width, kWidth);
    double sx = 0, cx = 0;
    for (int x = 0; x < got.width; ++x) {
      const double phase = got.pixel(x, got.height / 2)[0] / 255.0 - (x + 0.5) / got.width;
      sx += std::sin(2 * M_PI * phase);
      cx += std::cos(2 * M_PI * phase);
    }
    double phase = std::atan2(sx, cx) / (2 * M_PI);
    phase -= std::floor(phase);
    double seconds = 4.0 * phase;
    if (seconds < 0.01) seconds += 4.0;  // fxhost's time: 1 / fps, at most 1000 fps
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.10g", 1.0 / seconds);
    const std::string ref = kWork + "/source_render.png";
    std::string out;
    ASSERT_EQ(run(std::string(FXHOST) + " render " + kSources + "/FxForeign_source.so --size " +
                      std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --frames 2 --fps " + fps +
                      " --out " + ref,
                  out),
              0)
        << out;
    const fx::Image expected = loadPicture(ref);
    EXPECT_GE(foreign::shareWithin(got, expected, 2, true), 0.999) << "at " << seconds << " s";
    // Not a transparent or black frame that happens to match nothing.
    EXPECT_EQ(got.pixel(0, 0)[3], 255);
  }
  EXPECT_EQ(countOf(ObsRig::get().log(), "An effect is already active"), refusedBefore) << ObsRig::get().log();
}

TEST(ObsFrames, PictureThroughTheLookEqualsFxhostRenderAsSettingsChange) {
  const std::string photo = kTestData + "/astronaut.png";
  Source image = imageSource(photo);
  Source lcd = filter(idOf("ZunFxPhoneLcd.so"), "{\"Auto Level\": false}");
  ASSERT_TRUE(image && lcd);
  obs_source_filter_add(image.get(), lcd.get());
  OnAir air(image.get());
  const fx::Image plain = loadPicture(photo);

  struct Case {
    const char* fxhostParams;
    const char* settings;
  };
  // Applied one after the other to the same filter: each change reaches the
  // frames after it.
  const Case cases[] = {
      {"--param 'Auto Level=0'", "{\"Auto Level\": false}"},
      {"--param 'Auto Level=0' --param Screen=Amber", "{\"Auto Level\": false, \"Screen\": \"Amber\"}"},
      {"--param 'Auto Level=0' --param 'Screen=Blue Light' --param Invert=1 --param Dither=1 --param 'Pixel Size=0.2'",
       "{\"Auto Level\": false, \"Screen\": \"Blue Light\", \"Invert\": true, \"Dither\": 1.0, \"Pixel Size\": 0.2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const fx::Image expected = fxhostRender("ZunFxPhoneLcd.so", photo, c.fxhostParams);
    update(lcd.get(), c.settings);
    const fx::Image got = nextFrame();
    EXPECT_LT(shareWithin(got, plain, 2), 0.5) << "the look is applied";
    EXPECT_GE(shareWithin(got, expected, 2), 0.999);
  }
  obs_source_filter_remove(image.get(), lcd.get());
}

TEST(ObsFrames, ASourceThatChangesSizeResizesThePlugin) {
  // The look's pixel size follows the output's size, so a plugin left at
  // the first size draws the second picture visibly wrong.
  const std::string first = kTestData + "/astronaut.png", second = kTestData + "/coffee.png";
  Source image = imageSource(first);
  Source lcd = filter(idOf("ZunFxPhoneLcd.so"), "{\"Auto Level\": false}");
  obs_source_filter_add(image.get(), lcd.get());
  OnAir air(image.get());
  EXPECT_GE(shareWithin(nextFrame(), fxhostRender("ZunFxPhoneLcd.so", first, "--param 'Auto Level=0'"), 2), 0.999);

  update(image.get(), "{\"file\": \"" + second + "\"}");
  const fx::Image expected = fxhostRender("ZunFxPhoneLcd.so", second, "--param 'Auto Level=0'");
  ASSERT_FALSE(expected.empty());
  // The canvas shows the part of the picture that fits it.
  fx::Image got = nextFrame(), want;
  const int w = std::min(expected.width, kWidth), h = std::min(expected.height, kHeight);
  for (fx::Image* img : {&got, &want}) {
    const fx::Image& from = img == &got ? got : expected;
    fx::Image part;
    part.width = w;
    part.height = h;
    part.rgba.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) std::copy_n(from.pixel(0, y), size_t(w) * 4, part.pixel(0, y));
    *img = part;
  }
  EXPECT_GE(shareWithin(got, want, 2), 0.999);
  obs_source_filter_remove(image.get(), lcd.get());
}

TEST(ObsFrames, SettingsSavedAndLoadedGiveTheSameOutput) {
  const std::string photo = kTestData + "/astronaut.png";
  Source image = imageSource(photo);
  Source lcd = filter(idOf("ZunFxPhoneLcd.so"),
                      "{\"Auto Level\": false, \"Screen\": \"Orange Night\", \"Pixel Size\": 0.3, \"Invert\": true}");
  obs_source_filter_add(image.get(), lcd.get());
  OnAir air(image.get());
  const fx::Image before = nextFrame();

  obs_data_t* saved = obs_save_source(lcd.get());
  const std::string json = obs_data_get_json(saved);
  obs_data_release(saved);
  obs_source_filter_remove(image.get(), lcd.get());
  lcd.reset();
  EXPECT_NE(json.find("\"Orange Night\""), std::string::npos) << "stored by parameter and element name: " << json;

  // The same settings, and the same with a parameter this version does not
  // have (a scene saved by another version of the plugin).
  for (const char* extra : {"", "Parameter Gone"}) {
    SCOPED_TRACE(extra);
    obs_data_t* data = obs_data_create_from_json(json.c_str());
    if (*extra) {
      obs_data_t* settings = obs_data_get_obj(data, "settings");
      obs_data_set_double(settings, extra, 0.25);
      obs_data_release(settings);
    }
    Source loaded(obs_load_private_source(data));
    obs_data_release(data);
    ASSERT_TRUE(loaded);
    obs_source_filter_add(image.get(), loaded.get());
    EXPECT_EQ(shareWithin(nextFrame(), before, 0), 1.0);
    obs_source_filter_remove(image.get(), loaded.get());
  }
}

TEST(ObsFrames, RefusedFramesShowTheSourceWithOneLogLine) {
  const std::string photo = kTestData + "/astronaut.png";
  Source image = imageSource(photo);
  // The odd test library refuses every frame.
  const FxhostInfo info = fxhostInfo(kUnhostable + "/FxTestOdd.so");
  Source odd = filter(filterIdFor(info.fields.at("unique id")), "{}");
  ASSERT_TRUE(odd);
  obs_source_filter_add(image.get(), odd.get());
  OnAir air(image.get());
  const fx::Image plain = loadPicture(photo);
  for (int i = 0; i < 3; ++i) EXPECT_GE(shareWithin(nextFrame(), plain, 1), 0.999);
  const std::string line = info.fields.at("name") + " refused a frame; the source shows through";
  EXPECT_EQ(countOf(ObsRig::get().log(), line), 1u) << ObsRig::get().log();
  obs_source_filter_remove(image.get(), odd.get());
}

TEST(ObsFrames, PersonCutOutShowsTheColourSourceAroundThePerson) {
  const obstest::PersonPicture pp = obstest::personOnCoffee(kTestData, kWidth, kHeight);
  ASSERT_FALSE(pp.picture.empty());
  const fx::Image& picture = pp.picture;
  const int px = pp.x, py = pp.y;
  const std::string path = kWork + "/person_on_coffee.png";
  std::string error;
  ASSERT_TRUE(fx::savePng(path, picture, error)) << error;

  // Magenta under the picture, the Person filter cutting the picture out.
  const uint8_t bg[3] = {255, 0, 255};
  Source colour(obstest::makeSource("color_source_v3", "background",
                                    "{\"color\": 4294902015, \"width\": 512, \"height\": 512}"));
  Source image = imageSource(path);
  Source person = filter(idOf("ZunFxPerson.so"), "{\"View\": \"Cut Out\"}");
  ASSERT_TRUE(colour && image && person);
  obs_source_filter_add(image.get(), person.get());
  obs_scene_t* scene = obs_scene_create_private("person over colour");
  obs_scene_add(scene, colour.get());
  obs_scene_add(scene, image.get());
  OnAir air(obs_scene_get_source(scene));

  auto isBackground = [&](const uint8_t* p) {
    return std::abs(p[0] - bg[0]) <= 3 && std::abs(p[1] - bg[1]) <= 3 && std::abs(p[2] - bg[2]) <= 3;
  };
  const int margin = 24;
  auto inSquare = [&](int x, int y) { return x >= px - margin && x < px + 256 + margin && y >= py - margin; };
  // The analysis runs beside the frames: frames until its first result shows.
  fx::Image out;
  double outsideShare = 0, personShare = 0;
  for (int frames = 0; frames < 600; ++frames) {
    out = nextFrame();
    size_t outside = 0, outsideBg = 0, notBg = 0, notBgInside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool bgHere = isBackground(out.pixel(x, y));
        if (!inSquare(x, y)) {
          ++outside;
          outsideBg += bgHere;
        }
        if (!bgHere) {
          ++notBg;
          notBgInside += inSquare(x, y);
        }
      }
    outsideShare = double(outsideBg) / double(outside);
    personShare = double(notBg) / double(size_t(kWidth) * kHeight);
    if (outsideShare > 0.9 && personShare > 0.05 && double(notBgInside) >= 0.95 * double(notBg)) break;
  }
  EXPECT_GT(outsideShare, 0.9) << "the colour source shows around the person";
  EXPECT_GT(personShare, 0.05) << "and not on them";
  // No dark fringe: every pixel lies between the picture's colour and the
  // background's (straight alpha composited once).
  size_t outsideRange = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const int o = out.pixel(x, y)[c], s = picture.pixel(x, y)[c];
        if (o < std::min(s, int(bg[c])) - 4 || o > std::max(s, int(bg[c])) + 4) ++outsideRange;
      }
  EXPECT_LE(outsideRange, size_t(kWidth) * kHeight / 1000) << "pixels darker or brighter than both layers";
  obs_source_filter_remove(image.get(), person.get());
  obs_set_output_source(0, nullptr);
  obs_scene_release(scene);
}


// ---- GL state and lifecycle ----

// GL entry points for the checks, from OBS's context.
bool loadGl() {
  static bool ok = [] {
    obs_enter_graphics();
    glewExperimental = GL_TRUE;
    const GLenum err = glewInit();
    obs_leave_graphics();
    return err == GLEW_OK || err == GLEW_ERROR_NO_GLX_DISPLAY;
  }();
  return ok;
}

// A source of the test's own that draws another source and records OBS's
// GL state just before and just after it, on OBS's graphics thread.
struct Probe {
  obs_source_t* child = nullptr;
  std::mutex mu;
  int renders = 0;
  fxcheck::GLStateSnapshot first;  // before the first render
  std::string diff, errors;
};

void probeRender(void* data, gs_effect_t*) {
  auto* p = static_cast<Probe*>(data);
  // Held while drawing: once the test has taken the child away, no render
  // can still be using it.
  std::lock_guard<std::mutex> lock(p->mu);
  if (!p->child) return;
  const fxcheck::GLStateSnapshot before = fxcheck::captureGLState();
  obs_source_video_render(p->child);
  // OBS leaves bound the program of the last effect it drew with (and keeps
  // its own record of it): a filter that shows its output through another of
  // OBS's effects leaves that one's. What OBS draws next binds its own: a
  // clear pixel through OBS's solid effect, the same with a filter and
  // without, which OBS draws right only if its record is true.
  gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
  vec4 clear;
  vec4_zero(&clear);
  gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &clear);
  while (gs_effect_loop(solid, "Solid")) gs_draw_sprite(nullptr, 0, 1, 1);
  const fxcheck::GLStateSnapshot after = fxcheck::captureGLState();
  const std::string errors = fxcheck::takeGLErrors();
  // From before anything of the filter ran to after its third frame, so
  // that what one frame leaves for the next shows too.
  if (++p->renders == 1) p->first = before;
  if (p->renders == 3) p->diff = fxcheck::diffGLState(p->first, after);
  p->errors += errors;
}

void registerProbe() {
  static bool done = [] {
    static obs_source_info info{};
    info.id = "gl_state_probe";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = [](void*) { return "GL state probe"; };
    info.create = [](obs_data_t*, obs_source_t*) -> void* { return new Probe; };
    info.destroy = [](void* d) { delete static_cast<Probe*>(d); };
    info.get_width = [](void*) { return uint32_t(kWidth); };
    info.get_height = [](void*) { return uint32_t(kHeight); };
    info.video_render = probeRender;
    obs_register_source(&info);
    return true;
  }();
  (void)done;
}

// What drawing the picture changes of the GL state, as seen around it:
// with a filter of ours exactly what OBS's own drawing changes without one.
std::string stateChangedByDrawing(const char* library) {
  Source image = imageSource(kTestData + "/astronaut.png");
  Source fx = library ? filter(idOf(library), "{}") : nullptr;
  if (fx) obs_source_filter_add(image.get(), fx.get());
  Source probe(obstest::makeSource("gl_state_probe", "probe", "{}"));
  auto* p = static_cast<Probe*>(obs_obj_get_data(probe.get()));
  {
    std::lock_guard<std::mutex> lock(p->mu);
    p->child = image.get();
  }
  {
    OnAir air(probe.get());
    for (int i = 0; i < 4; ++i) nextFrame();
  }
  std::string diff;
  {
    std::lock_guard<std::mutex> lock(p->mu);
    EXPECT_GE(p->renders, 3);
    EXPECT_EQ(p->errors, "");
    p->child = nullptr;
    diff = p->diff;
  }
  if (fx) obs_source_filter_remove(image.get(), fx.get());
  return diff;
}

TEST(ObsGl, StateAroundTheFiltersIsAsOBSLeavesIt) {
  ASSERT_TRUE(loadGl());
  registerProbe();
  const std::string plain = stateChangedByDrawing(nullptr);
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(stateChangedByDrawing(s.library), plain);
  }
}

TEST(ObsGl, ColoursOfOtherSourcesAreTheSameAfterTheFilterWent) {
  // OBS keeps its own record of what is bound; anything of ours left behind
  // shows in what OBS draws after the filter is gone.
  const std::string photo = kTestData + "/astronaut.png";
  Source image = imageSource(photo);
  OnAir air(image.get());
  const fx::Image before = nextFrame();
  EXPECT_GE(shareWithin(before, loadPicture(photo), 1), 0.999);
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.name);
    Source fx = filter(idOf(s.library), "{}");
    obs_source_filter_add(image.get(), fx.get());
    nextFrame();
    obs_source_filter_remove(image.get(), fx.get());
    EXPECT_EQ(shareWithin(nextFrame(), before, 0), 1.0);
  }
}

size_t heapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(ObsLifecycle, AddRemoveCyclesLeaveNoGlObjectThreadOrMemory) {
  ASSERT_TRUE(loadGl());
  struct Case {
    const char* library;
    int cycles;
  };
  const Case cases[] = {{"ZunFxPhoneLcd.so", 100}, {"ZunFxPerson.so", 20}};
  Source image = imageSource(kTestData + "/astronaut.png");
  OnAir air(image.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string id = idOf(c.library);
    auto cycle = [&] {
      Source fx = filter(id, "{}");
      obs_source_filter_add(image.get(), fx.get());
      nextFrame();
      obs_source_filter_remove(image.get(), fx.get());
    };
    cycle();  // what a library keeps between instances (its networks) is made here
    nextFrame();
    while (obs_wait_for_destroy_queue()) {
    }
    obs_enter_graphics();
    const fxcheck::GLNameMarks marks = fxcheck::nextGLNames();
    obs_leave_graphics();
    const fxcheck::ThreadWatch threads("fx-analysis");
    const size_t heap = heapBytes();
    for (int i = 0; i < c.cycles; ++i) cycle();
    nextFrame();
    // OBS destroys released sources on a thread of its own.
    while (obs_wait_for_destroy_queue()) {
    }
    obs_enter_graphics();
    const fxcheck::GLObjectCounts left = fxcheck::countLiveGLObjects(marks);
    obs_leave_graphics();
    EXPECT_EQ(left.total(), 0) << fxcheck::describe(left);
    EXPECT_EQ(threads.leftRunningAfterExit(), "");
    // One output texture of this size is 1 MB: a leak per cycle shows many
    // times over.
    const long long grown = (long long)heapBytes() - (long long)heap;
    EXPECT_LT(grown, 4ll << 20) << grown << " bytes more after " << c.cycles << " cycles";
  }
}

TEST(ObsLifecycle, SteadyFramesMakeNoGlObjectAndNoHeapAllocationInTheModule) {
  // Once a filter has drawn its first frames it keeps its textures,
  // framebuffers and programs: no GL name is handed out while it draws, and
  // the module's own code allocates nothing on the heap, on any thread.
  ASSERT_TRUE(loadGl());
  void* module = dlopen(OBS_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << "the module is loaded";
  host::countAllocationsIn(dlsym(module, "obs_module_load"));
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.name);
    Source image = imageSource(kTestData + "/astronaut.png");
    Source fx = filter(idOf(s.library), "{}");
    obs_source_filter_add(image.get(), fx.get());
    OnAir air(image.get());
    for (int i = 0; i < 5; ++i) nextFrame();
    obs_enter_graphics();
    const fxcheck::GLNameMarks marks = fxcheck::nextGLNames();
    obs_leave_graphics();
    host::setCounting(true);
    const uint64_t before = host::pluginAllocations();
    for (int i = 0; i < 20; ++i) nextFrame();
    const uint64_t allocations = host::pluginAllocations() - before;
    host::setCounting(false);
    obs_enter_graphics();
    const fxcheck::GLNameMarks after = fxcheck::nextGLNames();
    const fxcheck::GLObjectCounts made = fxcheck::countLiveGLObjects(marks);
    obs_leave_graphics();
    EXPECT_EQ(made.total(), 0) << fxcheck::describe(made);
    // The probe's own names only (one of each, or none where names are reused).
    EXPECT_LE(after.texture, marks.texture + 1);
    EXPECT_LE(after.framebuffer, marks.framebuffer + 1);
    EXPECT_LE(after.vertexArray, marks.vertexArray + 1);
    EXPECT_LE(after.buffer, marks.buffer + 1);
    EXPECT_LE(after.program, marks.program + 1);
    if (host::allocationCountingAvailable()) {
      EXPECT_EQ(allocations, 0u) << "heap allocations by the module";
    }
    obs_source_filter_remove(image.get(), fx.get());
  }
  dlclose(module);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ObsEnvironment);
  const int r = RUN_ALL_TESTS();
  if (r != 0) std::fprintf(stderr, "---- OBS log ----\n%s\n", ObsRig::get().log().c_str());
  return r;
}

// The FFGL bridge's elements in real GStreamer pipelines on a headless GL
// context: registration against what fxhost reads from the same libraries,
// frames against fxhost's renders, properties, time, alpha, lifecycle and
// the refusals.
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "host/alloc_counter.h"
#include "host/process_watch.h"
#include "tests/gst/gst_pipeline.h"
#include "tests/support/fxhost_info.h"
#include "tests/host/foreign_expected.h"

using gsttest::Pipeline;

namespace {

const std::string kPlugins = FX_PLUGIN_DIR;
const std::string kTestData = FX_TESTDATA_DIR;
const std::string kWork = GST_TEST_WORK_DIR;
constexpr const char* kLcd = "ffgl-zun-fx-phonelcd";
constexpr const char* kPerson = "ffgl-zun-fx-person";

// What an element's parameters are named after.
std::string dashed(const std::string& s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !out.empty()) out += '-';
      out += char(std::tolower(static_cast<unsigned char>(c)));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

fx::Image loadPhoto(const char* name) {
  fx::Image img;
  std::string error;
  if (!fx::loadImage(kTestData + "/" + name, img, error)) ADD_FAILURE() << error;
  return img;
}

// A flat picture with a gradient, opaque.
fx::Image testCard(int w, int h) {
  fx::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = uint8_t((x + y) % 256);
      p[3] = 255;
    }
  return img;
}

GstClockTime frameTime(int i, int fps) { return GstClockTime(i) * GST_SECOND / GstClockTime(fps); }

std::string chain(const std::string& elements) {
  return "appsrc name=src format=time ! glupload ! " + elements +
         " ! gldownload ! video/x-raw,format=RGBA ! appsink name=out sync=false";
}

// Renders `frames` copies of `picture` (stamped i/fps) and returns the last output.
fx::Image renderThrough(const std::string& elements, const fx::Image& picture, int frames, int fps) {
  Pipeline p(chain(elements));
  fx::Image out;
  EXPECT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(p.push(picture, frameTime(i, fps)));
    EXPECT_TRUE(p.pull(out)) << (p.errors().empty() ? "" : p.errors()[0]);
  }
  EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
  return out;
}

using fxtest::FxhostInfo;
using fxtest::FxhostParam;

// Reads `fxhost info` on a library: its header fields and the parameter rows.
FxhostInfo fxhostInfo(const std::string& library) {
  std::string out;
  EXPECT_EQ(gsttest::run(std::string(FXHOST) + " info " + library + " 2>/dev/null", out), 0) << out;
  return fxtest::parseFxhostInfo(out);
}


// A person photograph (halved) moving over a background photograph.
struct MovingPerson {
  fx::Image person, background;
  int x(int frame) const { return 16 + (frame * 3) % 96; }
  int y() const { return background.height - person.height; }
  fx::Image frame(int i) const {
    fx::Image out = background;
    for (int py = 0; py < person.height; ++py)
      std::copy(person.pixel(0, py), person.pixel(0, py) + size_t(person.width) * 4, out.pixel(x(i), y() + py));
    return out;
  }
};

fx::Image halve(const fx::Image& img) {
  fx::Image out;
  out.width = img.width / 2;
  out.height = img.height / 2;
  out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c)
        out.pixel(x, y)[c] = uint8_t((img.pixel(2 * x, 2 * y)[c] + img.pixel(2 * x + 1, 2 * y)[c] +
                                      img.pixel(2 * x, 2 * y + 1)[c] + img.pixel(2 * x + 1, 2 * y + 1)[c] + 2) / 4);
  return out;
}

fx::Image crop(const fx::Image& img, int w, int h) {
  fx::Image out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) std::copy(img.pixel(0, y), img.pixel(0, y) + size_t(w) * 4, out.pixel(0, y));
  return out;
}

double alphaShare(const fx::Image& img, bool (*pred)(uint8_t)) {
  size_t n = 0;
  for (size_t i = 3; i < img.rgba.size(); i += 4) n += pred(img.rgba[i]) ? 1 : 0;
  return double(n) / double(img.rgba.size() / 4);
}

}  // namespace

// ---- registration ----

struct ShippedCase {
  const char* library;
  const char* element;
};
const ShippedCase kShipped[] = {{"ZunFxPhoneLcd.so", kLcd}, {"ZunFxPerson.so", kPerson}};

TEST(GstRegistration, ElementsCarryWhatFxhostInfoPrints) {
  std::string listing;
  ASSERT_EQ(gsttest::run("gst-inspect-1.0 ffgl", listing), 0) << listing;
  for (const ShippedCase& c : kShipped) {
    SCOPED_TRACE(c.element);
    EXPECT_NE(listing.find(std::string(c.element) + ":"), std::string::npos) << listing;
    const FxhostInfo info = fxhostInfo(kPlugins + "/" + c.library);
    ASSERT_FALSE(info.params.empty());

    GstElementFactory* factory = gst_element_factory_find(c.element);
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "Filter/Effect/Video");
    EXPECT_EQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME), info.fields.at("name"));
    EXPECT_EQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
              info.fields.at("description"));
    EXPECT_EQ(gst_element_factory_get_metadata(factory, "ffgl-unique-id"), info.fields.at("unique id"));
    EXPECT_EQ(gst_element_factory_get_metadata(factory, "ffgl-version"), info.fields.at("version"));
    EXPECT_EQ(std::string("ffgl-") + dashed(info.fields.at("name")), c.element);

    GstElement* e = gst_element_factory_create(factory, nullptr);
    ASSERT_NE(e, nullptr);
    GObjectClass* klass = G_OBJECT_GET_CLASS(e);
    guint count = 0;
    GParamSpec** pspecs = g_object_class_list_properties(klass, &count);
    std::set<std::string> own;
    for (guint i = 0; i < count; ++i)
      if (pspecs[i]->owner_type == G_OBJECT_TYPE(e)) own.insert(g_param_spec_get_name(pspecs[i]));
    g_free(pspecs);
    EXPECT_TRUE(own.count("bpm"));
    EXPECT_EQ(own.size(), info.params.size() + 1) << "one property per parameter, plus bpm";

    for (const FxhostParam& p : info.params) {
      SCOPED_TRACE(p.name);
      GParamSpec* pspec = g_object_class_find_property(klass, dashed(p.name).c_str());
      ASSERT_NE(pspec, nullptr);
      EXPECT_EQ(std::string(g_param_spec_get_nick(pspec)), p.name);
      EXPECT_TRUE(pspec->flags & G_PARAM_READABLE);
      EXPECT_TRUE(pspec->flags & GST_PARAM_MUTABLE_PLAYING);
      if (!p.group.empty()) {
        EXPECT_NE(std::string(g_param_spec_get_blurb(pspec)).find(p.group), std::string::npos);
      }
      if (p.type == "standard") {
        ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(pspec));
        auto* d = G_PARAM_SPEC_DOUBLE(pspec);
        EXPECT_EQ(d->minimum, 0.0);
        EXPECT_EQ(d->maximum, 1.0);
        EXPECT_NEAR(d->default_value, p.defaultValue, 0.0005 * std::max(1.0, std::fabs(p.defaultValue)));
      } else if (p.type == "boolean" || p.type == "event") {
        ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(pspec));
        EXPECT_EQ(bool(G_PARAM_SPEC_BOOLEAN(pspec)->default_value), p.type == "boolean" && p.defaultValue != 0.0);
      } else if (p.type == "option") {
        ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(pspec));
        GEnumClass* en = G_PARAM_SPEC_ENUM(pspec)->enum_class;
        ASSERT_EQ(en->n_values, p.elements.size());
        int expectedDefault = -1;
        for (size_t i = 0; i < p.elements.size(); ++i) {
          EXPECT_EQ(dashed(p.elements[i].second), en->values[i].value_nick);
          EXPECT_EQ(p.elements[i].second, en->values[i].value_name);
          if (p.elements[i].first == p.defaultValue) expectedDefault = int(i);
        }
        EXPECT_EQ(G_PARAM_SPEC_ENUM(pspec)->default_value, expectedDefault);
      } else {
        ADD_FAILURE() << "no property form for an fxhost '" << p.type << "' parameter";
      }
    }
    gst_object_unref(e);
    gst_object_unref(factory);

    std::string details;
    EXPECT_EQ(gsttest::run(std::string("gst-inspect-1.0 ") + c.element, details), 0) << details;
    EXPECT_NE(details.find("Filter/Effect/Video"), std::string::npos);
    EXPECT_NE(details.find(info.fields.at("unique id")), std::string::npos);
  }
}

TEST(GstRegistration, LibrariesThatCannotBeHostedAreSkippedWithAWarning) {
  const std::string folder = kWork + "/unhostable";
  const std::string registry = kWork + "/unhostable-registry.bin";
  std::string out;
  ASSERT_EQ(gsttest::run("rm -rf '" + folder + "' '" + registry + "' && mkdir -p '" + folder + "'", out), 0) << out;
  {
    // A plugin cut short, a text file under a library's name and one that is
    // not, a library without plugMain, and a 32-bit library.
    std::ifstream real(kPlugins + "/ZunFxPhoneLcd.so", std::ios::binary);
    std::vector<char> head(8192);
    real.read(head.data(), std::streamsize(head.size()));
    std::ofstream(folder + "/broken.so", std::ios::binary).write(head.data(), real.gcount());
    std::ofstream(folder + "/readme.so") << "not a library\n";
    std::ofstream(folder + "/notes.txt") << "not a library either\n";
    std::ofstream elf32(folder + "/old32.so", std::ios::binary);
    unsigned char header[52] = {0x7f, 'E', 'L', 'F', 1 /*32-bit*/, 1 /*little endian*/, 1 /*version*/};
    header[16] = 3;   // shared object
    header[18] = 3;   // i386
    header[20] = 1;   // version
    header[40] = 52;  // header size
    elf32.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  ASSERT_EQ(gsttest::run("cp -L \"$(gcc -print-file-name=libz.so)\" '" + folder + "/plainlib.so' || "
                         "cp /lib/x86_64-linux-gnu/libz.so.1 '" + folder + "/plainlib.so'",
                         out),
            0)
      << out;

  ASSERT_EQ(gsttest::run("FFGL_PLUGIN_PATH='" + folder + ":" + kPlugins + "' GST_REGISTRY='" + registry +
                             "' GST_DEBUG=ffgl:2 GST_DEBUG_NO_COLOR=1 gst-inspect-1.0 ffgl",
                         out),
            0)
      << out;
  for (const char* element : {kLcd, kPerson}) EXPECT_NE(out.find(std::string(element) + ":"), std::string::npos) << out;
  for (const char* file : {"broken.so", "readme.so", "old32.so", "plainlib.so"}) {
    const std::regex warning("WARN .*skipping " + folder + "/" + file + ": ");
    EXPECT_TRUE(std::regex_search(out, warning)) << file << "\n" << out;
  }
  EXPECT_EQ(out.find("notes.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("old32.so' is a 32-bit library"), std::string::npos) << out;
}

// ---- frames ----

struct LookCase {
  const char* fxhostParams;
  const char* properties;
};

// The photograph with an alpha ramp from clear on the left to opaque on the
// right and a fully clear band at the top: colour behind every alpha.
fx::Image withAlphaRamp(const fx::Image& photo) {
  fx::Image out = photo;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.pixel(x, y)[3] = y < 8 ? 0 : uint8_t(x * 255 / (out.width - 1));
  return out;
}

TEST(GstFrames, PictureThroughTheLookEqualsFxhostRender) {
  const fx::Image opaque = loadPhoto("astronaut.png");
  ASSERT_FALSE(opaque.empty());
  const fx::Image ramp = withAlphaRamp(opaque);
  const std::string rampPath = kWork + "/astronaut_alpha.png";
  std::string saveError;
  ASSERT_TRUE(fx::savePng(rampPath, ramp, saveError)) << saveError;
  struct Picture {
    const char* name;
    const fx::Image* image;
    std::string path;
  };
  const Picture pictures[] = {{"opaque", &opaque, kTestData + "/astronaut.png"}, {"alpha ramp", &ramp, rampPath}};
  const LookCase cases[] = {
      {"--param 'Auto Level=0'", "auto-level=false"},
      {"--param 'Auto Level=0' --param Screen=Amber", "auto-level=false screen=amber"},
      {"--param 'Auto Level=0' --param 'Screen=Blue Light' --param Invert=1 --param Dither=1 --param 'Pixel Size=0.2'",
       "auto-level=false screen=blue-light invert=true dither=1 pixel-size=0.2"},
  };
  constexpr int kFrames = 30;
  for (const Picture& picture : pictures)
    for (const LookCase& c : cases) {
      SCOPED_TRACE(std::string(picture.name) + ": " + c.properties);
      const std::string ref = kWork + "/look_fxhost.png";
      std::string out;
      ASSERT_EQ(gsttest::run(std::string(FXHOST) + " render " + kPlugins + "/ZunFxPhoneLcd.so --in " + picture.path +
                                 " --out " + ref + " --frames " + std::to_string(kFrames) + " --fps 60 " +
                                 c.fxhostParams,
                             out),
                0)
          << out;
      fx::Image expected;
      std::string error;
      ASSERT_TRUE(fx::loadImage(ref, expected, error)) << error;
      const fx::Image got = renderThrough(std::string(kLcd) + " " + c.properties, *picture.image, kFrames, 60);
      EXPECT_GE(gsttest::shareWithin(got, expected, 2), 0.999);
    }
}

TEST(GstFrames, PluginThatReliesOnTheHostGivesItsPictureAtMillisecondTime) {
  // A plugin as others write them: it draws with the viewport it is given,
  // reads the host time in milliseconds and adds onto the output without
  // clearing it. The running time of each buffer is its host time.
  fx::Image card = testCard(48, 32);
  for (int y = 0; y < card.height; ++y)
    for (int x = 0; x < card.width; ++x) card.pixel(x, y)[3] = uint8_t(64 + x * 4);
  struct Case {
    const char* properties;
    float age;
  };
  const Case cases[] = {{"", 8}, {" max-age=long", 16}, {" max-age=short", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    Pipeline p(chain(std::string("ffgl-foreign-add") + c.properties));
    ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
    for (int second : {0, 1, 2}) {
      ASSERT_TRUE(p.push(card, GstClockTime(second) * GST_SECOND));
      fx::Image out;
      ASSERT_TRUE(p.pull(out));
      EXPECT_GE(foreign::shareWithin(out, foreign::expectedAdd(card, c.age, double(second)), 2), 0.999)
          << "at " << second << " s";
    }
    EXPECT_TRUE(p.errors().empty());
  }
}

TEST(GstFrames, SourceElementDrawsEachBufferAtItsRunningTime) {
  // A source library becomes a GL source element; its pattern moves by a
  // quarter of the width a second of running time.
  Pipeline p("ffgl-foreign-source num-buffers=4 ! video/x-raw(memory:GLMemory),width=32,height=16,framerate=1/1 ! "
             "gldownload ! video/x-raw,format=RGBA ! appsink name=out sync=false");
  ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
  for (int second = 0; second < 4; ++second) {
    fx::Image out;
    ASSERT_TRUE(p.pull(out)) << (p.errors().empty() ? "" : p.errors()[0]);
    EXPECT_GE(foreign::shareWithin(out, foreign::expectedSource(32, 16, double(second)), 2, true), 0.999)
        << "at " << second << " s";
  }
  EXPECT_TRUE(p.errors().empty());
}

TEST(GstFrames, SourceElementWithoutCapsRunsAtTheDefaultSizeAndRate) {
  // Nothing downstream asks for a size or rate: 1280x720 at 30/1; what the
  // caps do name is taken, the rest still defaults.
  struct Case {
    const char* caps;
    int width, height;
    double fps;
  };
  const Case cases[] = {{"", 1280, 720, 30.0},
                        {" ! video/x-raw(memory:GLMemory),width=64,height=48", 64, 48, 30.0},
                        {" ! video/x-raw(memory:GLMemory),framerate=10/1", 1280, 720, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    Pipeline p(std::string("ffgl-foreign-source num-buffers=3") + c.caps +
               " ! gldownload ! video/x-raw,format=RGBA ! appsink name=out sync=false");
    ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
    for (int frame = 0; frame < 3; ++frame) {
      fx::Image out;
      ASSERT_TRUE(p.pull(out)) << (p.errors().empty() ? "" : p.errors()[0]);
      ASSERT_EQ(out.width, c.width);
      ASSERT_EQ(out.height, c.height);
      // Buffer k's running time is k / rate.
      EXPECT_GE(foreign::shareWithin(out, foreign::expectedSource(c.width, c.height, frame / c.fps), 2, true), 0.999)
          << "frame " << frame;
    }
    EXPECT_TRUE(p.errors().empty());
  }
}

TEST(GstFrames, RunningTimeAndBpmMakeTheBeatThePluginSees) {
  // The test clock library writes its value (blue, left half) and the bar
  // phase it was given (red, right half) into the pixels; the phase follows
  // from the buffer's running time and the bpm property.
  Pipeline p(chain("ffgl-test-clock name=fx bpm=60 value=0.25"));
  ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
  const fx::Image card = testCard(32, 16);
  const int64_t times[] = {0, 40, 1000, 2500, 12345};
  for (int64_t ms : times) {
    SCOPED_TRACE(ms);
    ASSERT_TRUE(p.push(card, GstClockTime(ms) * GST_MSECOND));
    fx::Image out;
    ASSERT_TRUE(p.pull(out));
    EXPECT_EQ(out.pixel(2, 8)[2], 64);  // value 0.25
    const double phase = std::fmod(double(ms) / 1000.0 / 4.0, 1.0);
    EXPECT_NEAR(out.pixel(30, 8)[0], phase * 255.0, 1.0);
  }
  EXPECT_TRUE(p.errors().empty());
}

TEST(GstFrames, PropertySetWhilePlayingChangesTheFramesAfterIt) {
  // Exactly, through the test clock library's value...
  {
    Pipeline p(chain("ffgl-test-clock name=fx"));
    ASSERT_TRUE(p.ok() && p.play());
    GstElement* fx = p.element("fx");
    const fx::Image card = testCard(32, 16);
    fx::Image out;
    const double values[] = {0.5, 1.0, 0.0, 0.2};
    for (size_t i = 0; i < std::size(values); ++i) {
      if (i > 0) g_object_set(fx, "value", values[i], nullptr);
      double readBack = -1;
      g_object_get(fx, "value", &readBack, nullptr);
      EXPECT_FLOAT_EQ(float(readBack), float(values[i]));
      ASSERT_TRUE(p.push(card, frameTime(int(i), 30)));
      ASSERT_TRUE(p.pull(out));
      EXPECT_EQ(out.pixel(2, 8)[2], uint8_t(std::lround(values[i] * 255.0))) << values[i];
    }
    gst_object_unref(fx);
  }
  // ...and an option list of the look, set from another thread between frames.
  const fx::Image card = testCard(96, 64);
  Pipeline p(chain(std::string(kLcd) + " name=fx auto-level=false"));
  ASSERT_TRUE(p.ok() && p.play());
  GstElement* fx = p.element("fx");
  fx::Image before, after;
  ASSERT_TRUE(p.push(card, 0));
  ASSERT_TRUE(p.pull(before));
  std::thread([fx] { gst_util_set_object_arg(G_OBJECT(fx), "screen", "amber"); }).join();
  gint screen = -1;
  g_object_get(fx, "screen", &screen, nullptr);
  EXPECT_EQ(screen, 3);
  ASSERT_TRUE(p.push(card, 0));
  ASSERT_TRUE(p.pull(after));
  gst_object_unref(fx);
  EXPECT_LT(gsttest::shareWithin(before, after, 2), 0.5);
  const fx::Image amber = renderThrough(std::string(kLcd) + " auto-level=false screen=amber", card, 1, 30);
  EXPECT_EQ(gsttest::shareWithin(after, amber, 0), 1.0);
}

TEST(GstFrames, TwoElementsInOnePipelineComposeLikeTwoPipelines) {
  const fx::Image card = testCard(120, 80);
  const std::string first = std::string(kLcd) + " auto-level=false screen=amber pixel-size=0.3";
  const std::string second = std::string(kLcd) + " auto-level=false screen=grey invert=true pixel-size=0.1";
  const fx::Image chained = renderThrough(first + " ! " + second, card, 2, 30);
  const fx::Image once = renderThrough(first, card, 2, 30);
  const fx::Image twice = renderThrough(second, once, 2, 30);
  EXPECT_EQ(gsttest::shareWithin(chained, twice, 0), 1.0);
  EXPECT_LT(gsttest::shareWithin(chained, once, 2), 0.5);
}

TEST(GstFrames, RefusedFramesPassTheInputThroughWithOneWarning) {
  // The odd test library makes no effect: it refuses every frame.
  Pipeline p(chain("ffgl-test-odd-table-l"));
  ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
  const fx::Image card = testCard(40, 30);
  for (int i = 0; i < 3; ++i) {
    fx::Image out;
    ASSERT_TRUE(p.push(card, frameTime(i, 30)));
    ASSERT_TRUE(p.pull(out));
    EXPECT_EQ(gsttest::shareWithin(out, card, 0), 1.0);
  }
  const std::vector<std::string> warnings = p.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("refused a frame"), std::string::npos) << warnings[0];
  EXPECT_TRUE(p.errors().empty());
}

TEST(GstFrames, CapsChangeMidwayResizesThePlugin) {
  Pipeline p(chain(std::string(kLcd) + " auto-level=false pixel-size=0.2"));
  ASSERT_TRUE(p.ok() && p.play());
  const fx::Image sizes[] = {testCard(160, 120), testCard(96, 64), testCard(200, 90)};
  int frame = 0;
  for (const fx::Image& card : sizes) {
    SCOPED_TRACE(card.width);
    fx::Image out;
    for (int i = 0; i < 2; ++i, ++frame) {
      ASSERT_TRUE(p.push(card, frameTime(frame, 30)));
      ASSERT_TRUE(p.pull(out));
    }
    ASSERT_EQ(out.width, card.width);
    ASSERT_EQ(out.height, card.height);
    const fx::Image fresh = renderThrough(std::string(kLcd) + " auto-level=false pixel-size=0.2", card, 1, 30);
    EXPECT_EQ(gsttest::shareWithin(out, fresh, 0), 1.0);
  }
  EXPECT_TRUE(p.errors().empty());
}

TEST(GstFrames, KeyerCutsThePersonOutOfAClipAsStraightAlpha) {
  MovingPerson clip{halve(loadPhoto("astronaut.png")), crop(loadPhoto("coffee.png"), 384, 256)};
  ASSERT_FALSE(clip.person.empty() || clip.background.empty());
  Pipeline p(chain(kPerson));
  ASSERT_TRUE(p.ok() && p.play()) << (p.errors().empty() ? "" : p.errors()[0]);

  // Frames at a live pace, as a camera gives them, until the analysis that
  // runs beside them has published its first result.
  auto opaque = [](uint8_t a) { return a >= 250; };
  auto clear = [](uint8_t a) { return a <= 5; };
  fx::Image in, out;
  int i = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (;; ++i) {
    in = clip.frame(i);
    ASSERT_TRUE(p.push(in, frameTime(i, 30)));
    ASSERT_TRUE(p.pull(out));
    if (alphaShare(out, opaque) > 0.1 && alphaShare(out, clear) > 0.1) break;
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no person keyed after " << i << " frames";
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  for (int more = 0; more < 15; ++more, ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    in = clip.frame(i);
    ASSERT_TRUE(p.push(in, frameTime(i, 30)));
    ASSERT_TRUE(p.pull(out));
  }
  ASSERT_EQ(out.width, in.width);

  // Opaque where the person is, transparent elsewhere; the mask may trail the
  // picture by a few frames of movement.
  const int margin = 40, x0 = clip.x(i - 1) - margin, x1 = clip.x(i - 1) + clip.person.width + margin;
  size_t outside = 0, outsideClear = 0, opaqueAll = 0, opaqueInside = 0;
  size_t partial = 0, partialStraight = 0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* o = out.pixel(x, y);
      const uint8_t* s = in.pixel(x, y);
      const bool inside = x >= x0 && x < x1 && y >= clip.y() - margin;
      if (!inside) {
        ++outside;
        outsideClear += o[3] <= 5 ? 1 : 0;
      }
      if (o[3] >= 250) {
        ++opaqueAll;
        opaqueInside += inside ? 1 : 0;
      }
      // Straight alpha: the colour is the input's whatever the alpha.
      if (o[3] >= 64 && o[3] < 250) {
        ++partial;
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && std::abs(int(o[c]) - int(s[c])) <= 3;
        partialStraight += same ? 1 : 0;
      }
    }
  EXPECT_GT(alphaShare(out, opaque), 0.1);
  EXPECT_GE(double(outsideClear) / double(outside), 0.9);
  EXPECT_GE(double(opaqueInside) / double(opaqueAll), 0.95);
  ASSERT_GT(partial, 20u) << "the soft edge";
  EXPECT_GE(double(partialStraight) / double(partial), 0.99) << partial << " edge pixels";
  EXPECT_TRUE(p.errors().empty());
}

namespace {

struct GlNames {
  GstGLContext* context;
  std::set<std::pair<char, unsigned>> live;
};

// The names of the shared GL objects alive in a context's share group.
std::set<std::pair<char, unsigned>> liveGlObjects(GstGLContext* context) {
  GlNames q{context, {}};
  gst_gl_context_thread_add(
      context,
      [](GstGLContext* ctx, gpointer data) {
        auto* names = static_cast<GlNames*>(data);
        const GstGLFuncs* gl = ctx->gl_vtable;
        for (unsigned n = 1; n < 4096; ++n) {
          if (gl->IsTexture(n)) names->live.emplace('t', n);
          if (gl->IsBuffer(n)) names->live.emplace('b', n);
          if (gl->IsProgram(n)) names->live.emplace('p', n);
          if (gl->IsShader(n)) names->live.emplace('s', n);
          if (gl->IsRenderbuffer(n)) names->live.emplace('r', n);
        }
      },
      &q);
  return q.live;
}

}  // namespace

TEST(GstLifecycle, StartStopCyclesLeaveNoThreadOrGlObject) {
  // The pipeline's GL contexts share their objects with one of the test's,
  // which outlives every cycle: whatever a cycle leaves alive shows there.
  GstGLDisplay* display = gst_gl_display_new();
  GstGLContext* app = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(gst_gl_display_create_context(display, nullptr, &app, &error)) << error->message;
  GstContext* displayContext = gst_context_new(GST_GL_DISPLAY_CONTEXT_TYPE, TRUE);
  gst_context_set_gl_display(displayContext, display);
  GstContext* appContext = gst_context_new("gst.gl.app_context", TRUE);
  gst_structure_set(gst_context_writable_structure(appContext), "context", GST_TYPE_GL_CONTEXT, app, nullptr);

  const std::set<std::string> glThreads = {"gstglcontext", "gldisplay-event"};
  const host::ThreadSnapshot threadsBefore;
  std::set<std::pair<char, unsigned>> objectsAfterFirst;
  const fx::Image card = testCard(32, 24);
  {
    Pipeline p(chain(std::string(kLcd) + " name=fx"));
    ASSERT_TRUE(p.ok());
    GstElement* pipeline = p.pipeline();
    for (int cycle = 0; cycle < 200; ++cycle) {
      gst_element_set_context(pipeline, displayContext);
      gst_element_set_context(pipeline, appContext);
      ASSERT_TRUE(p.play()) << cycle << ": " << (p.errors().empty() ? "" : p.errors()[0]);
      fx::Image out;
      ASSERT_TRUE(p.push(card, 0));
      ASSERT_TRUE(p.pull(out)) << cycle;
      ASSERT_EQ(out.width, card.width);
      ASSERT_TRUE(p.stop());
      if (cycle == 0) objectsAfterFirst = liveGlObjects(app);
    }
    EXPECT_TRUE(p.errors().empty());
  }
  // Buffers GStreamer's pools hand back from a streaming thread may be freed a
  // moment after the pipeline stopped: look again until none is left, up to a
  // bound that only objects really left behind reach.
  std::vector<std::pair<char, unsigned>> left;
  for (int i = 0; i < 400; ++i) {
    left.clear();
    for (const auto& o : liveGlObjects(app))
      if (!objectsAfterFirst.count(o)) left.push_back(o);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " GL objects more after 200 cycles than after one, e.g. "
                            << left.front().first << left.front().second;
  // A context's thread is joined when its last reference goes, which may be a
  // streaming thread's a moment after the pipeline stopped.
  const auto threadsLeft = threadsBefore.leftAfterExit([&](const host::ThreadEntry& t) { return glThreads.count(t.name) > 0; });
  EXPECT_TRUE(threadsLeft.empty()) << "GL threads left running: " << host::describeThreads(threadsLeft);

  gst_context_unref(displayContext);
  gst_context_unref(appContext);
  gst_object_unref(app);
  gst_object_unref(display);
}

namespace {

// The names the pipeline's context would hand out next, per kind, read on
// its GL thread (framebuffers and vertex arrays belong to that context alone).
struct NextNames {
  unsigned texture = 0, buffer = 0, framebuffer = 0, vertexArray = 0, program = 0;
};

NextNames nextNames(GstGLContext* context) {
  NextNames names;
  gst_gl_context_thread_add(
      context,
      [](GstGLContext* ctx, gpointer data) {
        auto* n = static_cast<NextNames*>(data);
        const GstGLFuncs* gl = ctx->gl_vtable;
        gl->GenTextures(1, &n->texture);
        gl->DeleteTextures(1, &n->texture);
        gl->GenBuffers(1, &n->buffer);
        gl->DeleteBuffers(1, &n->buffer);
        gl->GenFramebuffers(1, &n->framebuffer);
        gl->DeleteFramebuffers(1, &n->framebuffer);
        gl->GenVertexArrays(1, &n->vertexArray);
        gl->DeleteVertexArrays(1, &n->vertexArray);
        n->program = gl->CreateProgram();
        gl->DeleteProgram(n->program);
      },
      &names);
  return names;
}

}  // namespace

// What the element's context and the bridge's code have made between two
// frames of a running pipeline, read from the sink's streaming thread.
struct SteadyProbe {
  int frames = 0, firstFrame = 0, lastFrame = 0;
  GstElement* element = nullptr;
  GstGLContext* context = nullptr;  // the element's, from its first frame
  std::set<std::pair<char, unsigned>> liveBefore, liveAfter;
  NextNames before, after;
  uint64_t allocations = 0;
};

void onSinkFrame(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  auto* p = static_cast<SteadyProbe*>(data);
  if (++p->frames == 1) p->context = GST_GL_CONTEXT(gst_object_ref(GST_GL_BASE_FILTER(p->element)->context));
  if (p->frames == p->firstFrame) {
    p->liveBefore = liveGlObjects(p->context);
    p->before = nextNames(p->context);
    host::setCounting(true);
    p->allocations = host::pluginAllocations();
  } else if (p->frames == p->lastFrame) {
    p->allocations = host::pluginAllocations() - p->allocations;
    host::setCounting(false);
    p->after = nextNames(p->context);
    p->liveAfter = liveGlObjects(p->context);
  }
}

TEST(GstLifecycle, SteadyFramesMakeNoGlObjectAndNoHeapAllocationInTheBridge) {
  // After the first frames (pools filled, passes compiled) the element keeps
  // its textures, buffers and programs: the same GL objects stay alive and
  // the context hands out no new name, and the bridge's own code allocates
  // nothing on the heap, on any thread. The frames come from GStreamer's own
  // upload pool and end in a sink that keeps none, so that nothing else in
  // the pipeline makes objects per frame.
  for (const char* element : {"ffgl-zun-fx-phonelcd auto-level=false", "ffgl-foreign-add"}) {
    SCOPED_TRACE(element);
    Pipeline p(std::string("videotestsrc num-buffers=40 ! video/x-raw,format=RGBA,width=96,height=64 ! glupload ! ") +
               element + " name=fx ! fakesink name=sink signal-handoffs=true sync=false");
    ASSERT_TRUE(p.ok());
    GstElement* fx = p.element("fx");
    GstElement* sink = p.element("sink");
    ASSERT_TRUE(fx && sink);
    host::countAllocationsIn(reinterpret_cast<const void*>(G_OBJECT_GET_CLASS(fx)->set_property));
    SteadyProbe probe;
    probe.element = fx;
    probe.firstFrame = 6;
    probe.lastFrame = 36;
    g_signal_connect(sink, "handoff", G_CALLBACK(onSinkFrame), &probe);
    ASSERT_TRUE(p.play()) << (p.errors().empty() ? "" : p.errors()[0]);
    GstBus* bus = gst_element_get_bus(p.pipeline());
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    EXPECT_EQ(probe.frames, 40);
    EXPECT_EQ(probe.liveAfter, probe.liveBefore);
    // The probe's own names only (one of each, or none where names are reused).
    EXPECT_LE(probe.after.texture, probe.before.texture + 1);
    EXPECT_LE(probe.after.buffer, probe.before.buffer + 1);
    EXPECT_LE(probe.after.framebuffer, probe.before.framebuffer + 1);
    EXPECT_LE(probe.after.vertexArray, probe.before.vertexArray + 1);
    EXPECT_LE(probe.after.program, probe.before.program + 1);
    if (host::allocationCountingAvailable()) {
      EXPECT_EQ(probe.allocations, 0u) << "heap allocations by the bridge";
    }
    p.stop();
    if (probe.context) gst_object_unref(probe.context);
    gst_object_unref(fx);
    gst_object_unref(sink);
  }
}

// ---- errors ----

TEST(GstErrors, AGlesContextIsRefusedNamingTheFix) {
  std::string out;
  const int status = gsttest::run(
      std::string("GST_GL_API=gles2 gst-launch-1.0 videotestsrc num-buffers=2 ! video/x-raw,width=64,height=48 ! "
                  "glupload ! ") +
          kLcd + " ! fakesink",
      out);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("needs an OpenGL 4.1 core context"), std::string::npos) << out;
  EXPECT_NE(out.find("GST_GL_API=opengl3"), std::string::npos) << out;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A registry of the tests' own, so that nothing depends on the user's;
  // the headless GL context; the libraries under test. The child processes
  // the tests start inherit all of it.
  setenv("GST_REGISTRY", GST_TEST_REGISTRY, 1);
  setenv("GST_PLUGIN_PATH", GST_TEST_PLUGIN_PATH, 1);
  setenv("FFGL_PLUGIN_PATH", GST_TEST_FFGL_PATH, 1);
  setenv("GST_GL_API", "opengl3", 1);
  setenv("GST_GL_PLATFORM", "egl", 1);
  setenv("GST_GL_WINDOW", "egl-device", 1);
  gst_init(&argc, &argv);
  // No gst_deinit: a GL context's thread may still be winding down after the
  // last pipeline went, and tearing GStreamer down under it can free the same
  // memory twice. The process's end frees everything anyway.
  return RUN_ALL_TESTS();
}

// What a host learns from the library before and without any GL: plugin
// information, capabilities and the registered parameters.
#include <cstring>

#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

// One row of what a host should read back for a parameter; `elements` stays empty unless the
// parameter is an option list.
struct ExpectedParam {
  const char* name;
  uint32_t type;
  float defaultValue;
  const char* group;
  std::vector<const char*> elements;
};

// Row i is checked against parameter i, so these rows must keep the library's registration order
// and stay nine long.
const ExpectedParam kPhoneLcd[] = {
    {"Pixel Size", ffgl::kTypeStandard, 0.45f, "Look", {}},
    {"Level", ffgl::kTypeStandard, 0.73f, "Look", {}},
    {"Dither", ffgl::kTypeStandard, 0.0f, "Look", {}},
    {"Pixel Grid", ffgl::kTypeStandard, 0.35f, "Look", {}},
    {"Screen", ffgl::kTypeOption, 0.0f, "Look", {"Green", "Grey", "Blue Light", "Amber", "Orange Night"}},
    {"Invert", ffgl::kTypeBoolean, 0.0f, "Look", {}},
    {"Scanlines", ffgl::kTypeStandard, 0.7f, "Look", {}},
    {"Auto Level", ffgl::kTypeBoolean, 1.0f, "Look", {}},
    {"Mix", ffgl::kTypeStandard, 1.0f, "Mix", {}},
};

}  // namespace

TEST(Registration, PluginInformation) {
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  const ffgl::PluginInfo& info = h.lib().info();
  EXPECT_EQ(info.apiMajorVersion, 2u);
  EXPECT_EQ(info.apiMinorVersion, 1u);
  // The identifier is four bytes compared as raw memory, with no terminator expected.
  EXPECT_EQ(std::memcmp(info.uniqueId, "Zu09", 4), 0);
  // 15 characters and NUL padding in a 16-byte field.
  char name[16] = "Zun FX PhoneLCD";
  // All 16 bytes are compared, so every byte after the name must be NUL.
  EXPECT_EQ(std::memcmp(info.name, name, 16), 0);
  EXPECT_EQ(info.pluginType, ffgl::kPluginTypeEffect);

  const ffgl::PluginExtendedInfo* ext = h.lib().extendedInfo();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->pluginMajorVersion, 1u);
  EXPECT_EQ(ext->pluginMinorVersion, 0u);
  // Only the fixed opening text and the closing parenthesis are pinned; the text between them may
  // change.
  EXPECT_EQ(std::strncmp(ext->description,
                         "Two-tone monochrome phone LCD: dithered dark pixels on a green backlight (", 74),
            0)
      << ext->description;
  EXPECT_EQ(ext->description[std::strlen(ext->description) - 1], ')');
  EXPECT_GT(std::strlen(ext->about), 0u);
  EXPECT_EQ(ext->extendedDataSize, 0u);
  EXPECT_EQ(ext->extendedData, nullptr);
}

TEST(Registration, Capabilities) {
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  const struct {
    uint32_t cap, value;
  } cases[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {1, 0}, {12, 0}, {999, 0}, {0xFFFFFFFFu, 0}};
  for (auto c : cases) EXPECT_EQ(h.lib().callU(ffgl::kGetPluginCaps, c.cap), c.value) << "capability " << c.cap;
}

TEST(Registration, NineParametersAsTheHostSeesThem) {
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  // The count is checked both through the direct call and through the size of the queried list.
  EXPECT_EQ(h.lib().callU(ffgl::kGetNumParameters, 0), 9u);
  std::vector<host::ParamInfo> params = h.lib().queryParameters();
  ASSERT_EQ(params.size(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    const ExpectedParam& e = kPhoneLcd[i];
    const host::ParamInfo& p = params[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type);
    // Defaults are compared exactly, so the library must register the same float as the table
    // holds.
    EXPECT_EQ(p.defaultValue, e.defaultValue);
    EXPECT_EQ(p.group, e.group);
    EXPECT_TRUE(p.hasRange);
    EXPECT_EQ(p.rangeMin, 0.0f);
    EXPECT_EQ(p.rangeMax, 1.0f);
    EXPECT_EQ(h.lib().callU(ffgl::kGetParameterUsage, i), 0u);
    ASSERT_EQ(p.elementNames.size(), e.elements.size());
    for (size_t j = 0; j < e.elements.size(); ++j) {
      EXPECT_EQ(p.elementNames[j], e.elements[j]);
      // An option's element values are its indices as floats: "Amber" is 3.0.
      EXPECT_EQ(p.elementValues[j], float(j));
    }
    // Parameters without elements must also answer 0 to the element-count call.
    if (e.elements.empty()) {
      EXPECT_EQ(h.lib().callU(ffgl::kGetNumParameterElements, i), 0u);
    }
  }
}

TEST(Registration, GroupTextIsCutAndNotTerminated) {
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // Parameter 0's group is "Look"; a two-byte limit yields "Lo" with no terminator, so the third
  // byte keeps its '#'.
  ffgl::GroupQuery q{0, {buf, 2}};
  ASSERT_EQ(h.lib().callP(ffgl::kGetParameterGroup, &q), ffgl::kSuccess);
  EXPECT_EQ(std::string(buf, 3), "Lo#");
  // A zero limit fails, and so does a null buffer even with room given.
  q.buffer.maxToWrite = 0;
  EXPECT_EQ(h.lib().callP(ffgl::kGetParameterGroup, &q), ffgl::kFail);
  q.buffer = {nullptr, 8};
  EXPECT_EQ(h.lib().callP(ffgl::kGetParameterGroup, &q), ffgl::kFail);
}

TEST(Registration, StaticQueriesWorkWithoutInitialise) {
  // Some hosts query parameters before (or without) the initialise call.
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  // Deinitialise succeeds with no initialise before it and when repeated, and parameter queries
  // still answer in between.
  EXPECT_EQ(h.lib().callU(ffgl::kDeinitialise, 0), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kGetNumParameters, 0), 9u);
  EXPECT_EQ(h.lib().callU(ffgl::kDeinitialise, 0), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kDeinitialise, 0), ffgl::kSuccess);
}

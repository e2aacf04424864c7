// The frame is generic: libraries of the tests' own descriptors show how
// option texts, range texts, unregistered entries and person isolation
// reach the host.
#include <algorithm>

#include "tests/support/plugin_host.h"

using testhost::PluginHost;

TEST(Descriptor, PersonIsolationAddsTwoParameters) {
  PluginHost h("FxTestIsolation");
  ASSERT_TRUE(h.ok()) << h.error();
  std::vector<host::ParamInfo> params = h.lib().queryParameters();
  ASSERT_EQ(params.size(), 11u);
  EXPECT_EQ(params[8].name, "Mix");
  EXPECT_EQ(params[9].name, "Person");
  EXPECT_EQ(params[9].type, ffgl::kTypeOption);
  EXPECT_EQ(params[9].group, "Person");
  EXPECT_EQ(params[9].elementNames, (std::vector<std::string>{"Auto", "AI Person", "Input Alpha", "Whole Frame"}));
  EXPECT_EQ(params[10].name, "Edge Soft");
  EXPECT_EQ(params[10].type, ffgl::kTypeStandard);
  EXPECT_EQ(params[10].defaultValue, 0.25f);
  EXPECT_EQ(params[10].group, "Person");

  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(h.lib().displayText(inst, 10), "25 %");
  EXPECT_EQ(h.lib().setFloat(inst, 9, 9.0f), ffgl::kSuccess);
  EXPECT_EQ(h.lib().getFloat(inst, 9), 3.0f);
  EXPECT_EQ(h.lib().setFloat(inst, 11, 0.0f), ffgl::kFail);
}

TEST(Descriptor, OddTable) {
  PluginHost h("FxTestOdd");
  ASSERT_TRUE(h.ok()) << h.error();
  std::vector<host::ParamInfo> params = h.lib().queryParameters();
  // Eight entries plus Mix, but "Hidden" (type 7) is not registered.
  ASSERT_EQ(h.lib().callU(ffgl::kGetNumParameters, 0), 8u);
  ASSERT_EQ(params.size(), 8u);
  EXPECT_EQ(h.lib().callU(ffgl::kGetParameterName, 4), ffgl::kFail);
  std::vector<uint32_t> indices;
  for (auto& p : params) indices.push_back(p.index);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 5, 6, 7, 8}));

  EXPECT_EQ(params[0].elementNames, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(params[0].defaultValue, 2.0f);
  EXPECT_EQ(params[1].elementNames, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(params[1].group, "");  // null group: nothing registered
  EXPECT_EQ(params[3].group, "");  // empty group likewise
  EXPECT_EQ(params[4].name, "Kick");
  EXPECT_EQ(params[4].type, ffgl::kTypeEvent);
  EXPECT_EQ(params[4].defaultValue, 0.0f);  // events start off whatever the table says
  EXPECT_EQ(params[5].elementNames, (std::vector<std::string>{""}));
  EXPECT_EQ(params[7].name, "Mix");
  EXPECT_EQ(params[7].index, 8u);

  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  auto& lib = h.lib();
  // Defaults were pushed through set-float: Kick's registered default is 0.
  EXPECT_EQ(lib.getFloat(inst, 5), 0.0f);
  // "Hidden" keeps its slot and stored value, and takes values like a float.
  EXPECT_EQ(lib.getFloat(inst, 4), 0.6f);
  EXPECT_EQ(lib.displayText(inst, 4), "0.60");
  EXPECT_EQ(lib.setFloat(inst, 4, 3.0f), ffgl::kSuccess);
  EXPECT_EQ(lib.getFloat(inst, 4), 1.0f);

  const struct {
    uint32_t index;
    float value;
    float stored;
    const char* text;
  } cases[] = {
      {0, 5.0f, 2.0f, "2.00"},       // three elements: at most 2
      {1, 5.0f, 1.0f, "1.00"},       // two elements
      {6, 5.0f, 0.0f, "0.00"},       // one element: always 0
      {2, 0.5f, 0.5f, "3.00"},       // one number read: 5 to 1, default format
      {2, 1.0f, 1.0f, "1.00"},
      {3, 0.25f, 0.25f, "25.00"},    // "0|100": no format, "%.2f"
      {7, 0.5f, 0.5f, "0.50"},       // a format that is not one float conversion is not used
  };
  for (auto c : cases) {
    EXPECT_EQ(lib.setFloat(inst, c.index, c.value), ffgl::kSuccess);
    EXPECT_EQ(lib.getFloat(inst, c.index), c.stored) << c.index;
    EXPECT_EQ(lib.displayText(inst, c.index), c.text) << c.index;
  }
}

TEST(Descriptor, LinesWrittenBeforeAnyGLAreDeliveredAtTheFirstGLInitialisation) {
  testhost::logLines().clear();
  PluginHost h("FxTestOdd");
  ASSERT_TRUE(h.ok()) << h.error();
  // The prototype's factory has run and logged, but no render thread is known yet.
  EXPECT_TRUE(testhost::logLines().empty());
  ASSERT_NE(h.instantiate(), nullptr);
  ASSERT_GE(testhost::logLines().size(), 2u);  // the prototype's and the instance's factory
  EXPECT_TRUE(std::all_of(testhost::logLines().begin(), testhost::logLines().end(),
                          [](const std::string& s) { return s == "odd factory ran"; }));
}

// Hosts save parameters by index: a parameter added after a release goes
// after every index an earlier release had, even after the frame's own.
TEST(Descriptor, PersonKeepsTheIndicesOfEarlierReleases) {
  PluginHost h("ZunFxPerson");
  ASSERT_TRUE(h.ok()) << h.error();
  std::vector<std::string> names;
  for (const host::ParamInfo& p : h.lib().queryParameters()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"View", "Tint", "Background", "Sync", "Mix", "Person", "Edge Soft",
                                             "Blur", "Shot"}));
  // The analysis framing sits with the other person settings; a session saved
  // before it existed gets today's analysis, "Close-up".
  const host::ParamInfo shot = h.lib().queryParameters()[8];
  EXPECT_EQ(shot.group, "Person");
  EXPECT_EQ(shot.elementNames, (std::vector<std::string>{"Close-up", "Full Body"}));
  EXPECT_EQ(shot.defaultValue, 0.0f);
  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(h.lib().displayText(inst, 7), "32.0 px");
  EXPECT_EQ(h.lib().displayText(inst, 4), "100 %");
}

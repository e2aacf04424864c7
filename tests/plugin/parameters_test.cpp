// Setting, reading and displaying parameter values through plugMain.
#include <cmath>
#include <limits>

#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

// Each test loads the library and makes one fresh instance; the helpers pass that instance to the
// library's float get, set and display-text calls by parameter index.
class Parameters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.ok()) << host.error();
    inst = host.instantiate();
    ASSERT_NE(inst, nullptr);
  }
  // Returns the library's status code, so tests can tell kSuccess from kFail.
  uint32_t set(uint32_t index, float v) { return host.lib().setFloat(inst, index, v); }
  float get(uint32_t index) { return host.lib().getFloat(inst, index); }
  std::string display(uint32_t index) { return host.lib().displayText(inst, index); }

  PluginHost host{"ZunFxPhoneLcd"};
  void* inst = nullptr;
};

}  // namespace

// In the set cases, index 0 shows 0 as 2.0 px and 1 as 24.0 px, so its default 0.45 shows as 2 +
// 0.45 × 22 = 11.9 px.
TEST_F(Parameters, FreshInstanceHoldsTheDefaultsAndShowsThem) {
  const float values[] = {0.45f, 0.73f, 0.0f, 0.35f, 0.0f, 0.0f, 0.7f, 1.0f, 1.0f};
  const char* texts[] = {"11.9 px", "23", "0 %", "35 %", "0.00", "0.00", "70 %", "1.00", "100 %"};
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(get(i), values[i]) << i;
    EXPECT_EQ(display(i), texts[i]) << i;
  }
}

// Set succeeds even when it clamps: index 4 keeps 0 to 4 (7.0 is stored as 4.0), the others keep 0
// to 1, and index 1 shows 0..1 as -50..50. A stored 0.002 still shows "0 %", and -0.0 shows
// without a minus sign.
TEST_F(Parameters, SetClampsAndDisplays) {
  const struct {
    uint32_t index;
    float value;
    float stored;
    const char* text;
  } cases[] = {
      {1, 0.0f, 0.0f, "-50"},      {1, 0.5f, 0.5f, "0"},          {1, 1.0f, 1.0f, "50"},
      {0, 1.0f, 1.0f, "24.0 px"},  {0, 0.0f, 0.0f, "2.0 px"},     {6, 0.7f, 0.7f, "70 %"},
      {4, 2.0f, 2.0f, "2.00"},     {5, 1.0f, 1.0f, "1.00"},       {8, 1.0f, 1.0f, "100 %"},
      {4, 7.0f, 4.0f, "4.00"},     {4, 1.5f, 1.5f, "1.50"},       {4, -2.0f, 0.0f, "0.00"},
      {8, 1.7f, 1.0f, "100 %"},    {8, -3.0f, 0.0f, "0 %"},       {2, 1e30f, 1.0f, "100 %"},
      {7, 0.25f, 0.25f, "0.25"},   {3, -1e-30f, 0.0f, "0 %"},     {8, 0.002f, 0.002f, "0 %"},
      {5, -0.0f, 0.0f, "0.00"},    {4, -0.0f, 0.0f, "0.00"},      {2, -0.0f, 0.0f, "0 %"},
  };
  for (auto c : cases) {
    EXPECT_EQ(set(c.index, c.value), ffgl::kSuccess) << c.index << " <- " << c.value;
    EXPECT_EQ(get(c.index), c.stored) << c.index << " <- " << c.value;
    EXPECT_EQ(display(c.index), c.text) << c.index << " <- " << c.value;
  }
}

// Setting 0.4 first lets the test see that a refused write did not reset the value.
TEST_F(Parameters, NonFiniteValuesAreRefusedAndKeepTheOldValue) {
  ASSERT_EQ(set(8, 0.4f), ffgl::kSuccess);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(set(8, bad), ffgl::kFail);
    EXPECT_EQ(get(8), 0.4f);
  }
}

TEST_F(Parameters, IndicesPastTheEnd) {
  EXPECT_EQ(set(9, 0.5f), ffgl::kFail);
  EXPECT_EQ(set(0xFFFFFFFFu, 0.5f), ffgl::kFail);
  // Reads past the end do not fail: they give 0.0 and an empty text.
  EXPECT_EQ(get(99), 0.0f);
  EXPECT_EQ(display(99), "");
  EXPECT_EQ(display(0xFFFFFFFFu), "");
}

TEST_F(Parameters, InstancesKeepTheirOwnValuesAndTexts) {
  void* other = host.instantiate();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(set(1, 1.0f), ffgl::kSuccess);
  // The raw pointer is kept across the other instance's display call, so that call must leave this
  // instance's text untouched.
  const char* mine = static_cast<const char*>(host.lib().call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(1), inst).PointerValue);
  EXPECT_STREQ(mine, "50");
  EXPECT_EQ(host.lib().displayText(other, 1), "23");
  EXPECT_STREQ(mine, "50");  // another instance's call leaves this text alone
}

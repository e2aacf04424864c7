// Tempo and bar phase as the host reports them: only sane values are kept,
// phases wrap into 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/fx_plugin.h"

TEST(BeatInfo, ValidatesTempoAndWrapsPhase) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float bpm, phase;
    float expectBpm, expectPhase;
  } steps[] = {
      {140.0f, 1.25f, 140.0f, 0.25f},
      {0.0f, -0.25f, 140.0f, 0.75f},   // bpm 0 ignored; negative phases wrap
      {1000.0f, 2e6f, 140.0f, 0.75f},  // bpm at the limit and a huge phase ignored
      {inf, nan, 140.0f, 0.75f},
      {-5.0f, -inf, 140.0f, 0.75f},
      {999.5f, 3.0f, 999.5f, 0.0f},
      {nan, -1e6f, 999.5f, 0.0f},      // magnitude 1e6 is ignored
      {60.0f, -999999.5f, 60.0f, 0.5f},
      {0.001f, -1e-9f, 0.001f, 0.0f},  // 1 - 1e-9 rounds to 1.0 in float: stored as 0
  };
  FxPlugin plugin;
  EXPECT_EQ(plugin.GetBpm(), 120.0f);
  EXPECT_EQ(plugin.GetBarPhase(), 0.0f);
  for (auto s : steps) {
    plugin.SetBeatInfo(s.bpm, s.phase);
    EXPECT_EQ(plugin.GetBpm(), s.expectBpm) << s.bpm;
    EXPECT_EQ(plugin.GetBarPhase(), s.expectPhase) << s.phase;
  }
}

TEST(BeatInfo, TextParametersAreNotTaken) {
  FxPlugin plugin;
  EXPECT_EQ(plugin.SetTextParameter(0, "x"), ffgl::kFail);
  EXPECT_STREQ(plugin.GetTextParameter(0), "");
  EXPECT_STREQ(plugin.GetTextParameter(99), "");
}

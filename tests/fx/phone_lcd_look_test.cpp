// The LCD look rendered by PhoneLcd on the GPU against the CPU reference,
// over a table of settings, picture sizes, paddings and opacities.
//
// Tolerance: 2/255 per channel on stable pixels. One step comes from the
// 8-bit rounding of the output (the GPU may round where the reference
// rounds the other way), one from the bilinear source read that the
// composite mixes in (GPU filter weights may carry only 8 fractional bits).
// Pixels whose decision can legitimately differ (mean luma within
// Tolerance::luma of the threshold, or a position on a cell or grid-band
// edge) are counted separately and only a few of them may differ.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "effects/phone_lcd/phone_lcd.h"
#include "tests/fx/gl_fixture.h"
#include "tests/fx/test_pictures.h"

namespace fxtest {
namespace {

struct LookCase {
  const char* name;
  lcdref::LookSettings settings;
  int outW, outH;
  int picW, picH;
  int texW, texH;  // hardware texture; equal to the picture when not padded
  Opacity opacity;
};

lcdref::LookSettings with(void (*edit)(lcdref::LookSettings&)) {
  lcdref::LookSettings s;
  edit(s);
  return s;
}

const LookCase kCases[] = {
    {"Defaults", {}, 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"ScreenGrey", with([](auto& s) { s.screen = 1; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"ScreenBlue", with([](auto& s) { s.screen = 2; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"ScreenAmber", with([](auto& s) { s.screen = 3; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"ScreenOrangeNight", with([](auto& s) { s.screen = 4; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"ScreenOutOfRangeIsGreen", with([](auto& s) { s.screen = 7; }), 96, 64, 96, 64, 96, 64, Opacity::Opaque},
    {"ScreenRounding", with([](auto& s) { s.screen = 3.4f; }), 96, 64, 96, 64, 96, 64, Opacity::Opaque},
    {"Invert", with([](auto& s) { s.invert = 1; s.autoLevel = 0; s.dither = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"Dither1", with([](auto& s) { s.dither = 1; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"Grid0", with([](auto& s) { s.grid = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"Grid1", with([](auto& s) { s.grid = 1; s.pixelSize = 1; }), 320, 240, 160, 120, 160, 120, Opacity::Opaque},
    {"Scanlines0", with([](auto& s) { s.scanlines = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"Scanlines1", with([](auto& s) { s.scanlines = 1; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"AutoLevelOff", with([](auto& s) { s.autoLevel = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"AutoLevelOffLevel0", with([](auto& s) { s.autoLevel = 0; s.level = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"PixelSize0", with([](auto& s) { s.pixelSize = 0; }), 160, 120, 160, 120, 160, 120, Opacity::Opaque},
    {"PixelSize1", with([](auto& s) { s.pixelSize = 1; s.dither = 1; }), 320, 240, 160, 120, 160, 120, Opacity::Opaque},
    {"Mix05", with([](auto& s) { s.mix = 0.5f; }), 160, 120, 160, 120, 160, 120, Opacity::Mixed},
    {"MixAboveOne", with([](auto& s) { s.mix = 1.7f; }), 96, 64, 96, 64, 96, 64, Opacity::Opaque},
    {"Transparent", {}, 160, 120, 160, 120, 160, 120, Opacity::Transparent},
    {"HalfTransparent", with([](auto& s) { s.dither = 1; }), 160, 120, 160, 120, 160, 120, Opacity::Half},
    {"MixedAlphaMix05", with([](auto& s) { s.mix = 0.5f; s.grid = 1; }), 160, 120, 160, 120, 160, 120, Opacity::Mixed},
    {"PaddedTexture", {}, 160, 120, 100, 75, 128, 128, Opacity::Mixed},
    {"PaddedAutoOffDither", with([](auto& s) { s.autoLevel = 0; s.dither = 1; s.pixelSize = 0.8f; }), 240, 180, 150, 100, 256, 128, Opacity::Opaque},
    {"OddSizes", with([](auto& s) { s.dither = 1; s.grid = 1; }), 157, 93, 61, 47, 64, 64, Opacity::Mixed},
    {"OddSizesPortrait", with([](auto& s) { s.pixelSize = 0.7f; s.invert = 1; }), 93, 157, 93, 157, 93, 157, Opacity::Opaque},
    {"FullHdShortSide", with([](auto& s) { s.dither = 1; }), 1100, 1080, 320, 240, 512, 256, Opacity::Mixed},
    {"FullHdPixelSize1", with([](auto& s) { s.pixelSize = 1; s.grid = 1; s.screen = 4; }), 1080, 1100, 320, 240, 320, 240, Opacity::Opaque},
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class PhoneLcdLook : public GLTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(PhoneLcdLook, MatchesReference) {
  const LookCase& c = GetParam();
  LogCapture::install();
  const lcdref::Image picture = testPicture(c.picW, c.picH, c.opacity);
  const lcdref::InputTexture input = (c.texW == c.picW && c.texH == c.picH)
                                         ? lcdref::wholeTexture(picture)
                                         : lcdref::padTexture(picture, c.texW, c.texH, {0.2f, 0.9f, 0.1f, 1.0f});
  const GLuint tex = uploadTexture(input.texels);
  Canvas canvas;
  canvas.create(c.outW, c.outH);

  fx::PhoneLcd lcd;
  ASSERT_TRUE(lcd.initGL(lcdSetup()));
  Frame frame(canvas, tex, input.maxU, input.maxV, c.settings);
  lcd.render(frame.ctx);
  const std::vector<uint8_t> got = canvas.readRGBA8();

  // The look reads the level texel the pre-pass wrote this frame (a fresh
  // measurement); its own accuracy is checked by the auto-level tests.
  lcdref::LevelTexel level;
  if (c.settings.autoLevel > 0.5f) {
    float texel[4] = {};
    glBindTexture(GL_TEXTURE_2D, lcd.levelTarget(lcd.current()).texture.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texel);
    glBindTexture(GL_TEXTURE_2D, 0);
    level = {texel[0], texel[1]};
    // Half-float storage moves it by up to one step (2^-11 below 1).
    const lcdref::LevelRange range = lcdref::levelRange(input, lcdref::Tolerance{}.sample);
    const float half = 1.0f / 2048.0f;
    EXPECT_GE(level.low, range.min.low - half);
    EXPECT_LE(level.low, range.max.low + half);
    EXPECT_GE(level.high, range.min.high - half);
    EXPECT_LE(level.high, range.max.high + half);
  }

  const lcdref::LookResult want = lcdref::renderLook(input, c.settings, c.outW, c.outH, level);
  const lcdref::Comparison cmp = lcdref::compareRGBA8(got.data(), want, 2);
  EXPECT_EQ(cmp.outsideStable, 0) << "first at " << cmp.firstBadX << "," << cmp.firstBadY
                                  << " max diff " << cmp.maxStableDiff;
  // Decisions may flip only where the reference itself is on a knife edge,
  // and then rarely: at least 99.5 % of the pixels must agree within 2/255.
  EXPECT_LE(cmp.outsideFragile * 200, cmp.pixels) << "fragile " << cmp.fragile;
  EXPECT_LE(want.fragileCells * 10, want.cells);  // the knife edge stays narrow
  std::printf("[%s] pixels %d fragile %d, cells %d near threshold %d flipped %d, pixels flipped %d, max stable diff %d\n",
              c.name, cmp.pixels, cmp.fragile, want.cells, want.fragileCells, cmp.flippedCells, cmp.outsideFragile,
              cmp.maxStableDiff);
  EXPECT_TRUE(LogCapture::lines().empty());

  lcd.deinitGL();
  canvas.release();
  glDeleteTextures(1, &tex);
}

INSTANTIATE_TEST_SUITE_P(Table, PhoneLcdLook, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LookCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace fxtest

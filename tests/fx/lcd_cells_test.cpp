// The cell pass of the Phone LCD look (each cell decided once, in its own
// small pass) against the single-pass form that decides every pixel: the
// two must give the same bytes for every picture, size and setting, also
// where the frame edge cuts cells, at the smallest cells the cell pass
// takes, with a padded input, with the auto level, at every mix.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/phone_lcd/phone_lcd.h"
#include "media/image_io.h"
#include "tests/fx/gl_fixture.h"
#include "tests/fx/test_pictures.h"

namespace fxtest {
namespace {

lcdref::LookSettings with(void (*edit)(lcdref::LookSettings&)) {
  lcdref::LookSettings s;
  edit(s);
  return s;
}

enum class Source { Synthetic, Photo };

struct CellCase {
  const char* name;
  lcdref::LookSettings settings;
  int outW, outH;
  int picW, picH;
  int texW, texH;  // hardware texture; larger than the picture when padded
  Opacity opacity;
  bool cells;      // whether the cell pass draws this frame
  Source source = Source::Synthetic;
};

const CellCase kCases[] = {
    {"Defaults", {}, 997, 541, 160, 120, 160, 120, Opacity::Opaque, true},
    {"DefaultsMixHalf", with([](auto& s) { s.mix = 0.5f; }), 997, 541, 160, 120, 160, 120, Opacity::Mixed, true},
    {"MixAboveOne", with([](auto& s) { s.mix = 1.7f; s.dither = 1; }), 997, 541, 160, 120, 160, 120, Opacity::Mixed, true},
    {"AutoLevelOff", with([](auto& s) { s.autoLevel = 0; s.dither = 1; }), 541, 997, 93, 157, 93, 157, Opacity::Opaque, true},
    {"AutoLevelOffMixHalf", with([](auto& s) { s.autoLevel = 0; s.mix = 0.5f; s.invert = 1; }), 541, 997, 93, 157, 93, 157, Opacity::Mixed, true},
    {"BigCellsGridScan", with([](auto& s) { s.pixelSize = 1; s.grid = 1; s.scanlines = 1; s.screen = 4; }), 733, 419, 61, 47, 64, 64, Opacity::Mixed, true},
    {"OddCellsPadded", with([](auto& s) { s.pixelSize = 0.63f; s.dither = 1; s.screen = 2; }), 1001, 677, 150, 100, 256, 128, Opacity::Half, true},
    {"OddCellsPaddedMixHalf", with([](auto& s) { s.pixelSize = 0.63f; s.mix = 0.5f; s.level = 0.2f; }), 1001, 677, 150, 100, 256, 128, Opacity::Mixed, true},
    {"TwoPixelCellsAtFullHd", with([](auto& s) { s.pixelSize = 0; s.dither = 1; }), 1920, 1080, 320, 240, 512, 256, Opacity::Mixed, true},
    {"TwoPixelCellsFullHdMixHalf", with([](auto& s) { s.pixelSize = 0; s.mix = 0.5f; s.grid = 1; }), 1080, 1921, 320, 240, 320, 240, Opacity::Opaque, true},
    {"Transparent", {}, 801, 601, 160, 120, 160, 120, Opacity::Transparent, true},
    {"FineCellsStaySinglePass", with([](auto& s) { s.pixelSize = 0.2f; }), 997, 541, 160, 120, 160, 120, Opacity::Opaque, false},
    {"PhotoDefaults", {}, 1279, 719, 0, 0, 0, 0, Opacity::Opaque, true, Source::Photo},
    {"PhotoMixHalfDither", with([](auto& s) { s.mix = 0.5f; s.dither = 1; s.pixelSize = 0.3f; }), 1920, 1080, 0, 0, 0, 0, Opacity::Opaque, true, Source::Photo},
    {"PhotoFixedLevelInvert", with([](auto& s) { s.autoLevel = 0; s.invert = 1; s.pixelSize = 0.8f; }), 1279, 719, 0, 0, 0, 0, Opacity::Opaque, true, Source::Photo},
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

// A test photograph as a premultiplied RGBA8 picture (GL row order).
bool loadPhoto(lcdref::Image& out, std::string& error) {
  fx::Image img;
  if (!fx::loadImage(std::string(FX_TESTDATA_DIR) + "/astronaut.png", img, error)) return false;
  out = lcdref::Image(img.width, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, img.height - 1 - y);
      float* q = out.at(x, y);
      const float a = float(p[3]) / 255.0f;
      for (int ch = 0; ch < 3; ++ch) q[ch] = float(p[ch]) / 255.0f * a;
      q[3] = a;
    }
  out = lcdref::quantize8(out);
  return true;
}

// One frame of a fresh PhoneLcd, read back as bytes or as floats.
struct Rendered {
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  bool usedCells = false;
};

Rendered renderOnce(const CellCase& c, GLuint tex, float maxU, float maxV, bool cellPass, GLenum canvasFormat) {
  Canvas canvas;
  canvas.create(c.outW, c.outH, canvasFormat);
  fx::PhoneLcd lcd;
  lcd.setCellPass(cellPass);
  Rendered r;
  if (!lcd.initGL(lcdSetup())) {
    ADD_FAILURE() << "initGL failed";
    return r;
  }
  Frame frame(canvas, tex, maxU, maxV, c.settings);
  lcd.render(frame.ctx);
  r.usedCells = lcd.lastFrameUsedCells();
  if (canvasFormat == GL_RGBA8) r.bytes = canvas.readRGBA8();
  else r.floats = canvas.readRGBA32F();
  lcd.deinitGL();
  canvas.release();
  return r;
}

class LcdCells : public GLTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(LcdCells, SameBytesAsTheSinglePassForm) {
  const CellCase& c = GetParam();
  LogCapture::install();
  lcdref::InputTexture input;
  if (c.source == Source::Photo) {
    lcdref::Image photo;
    std::string error;
    if (!loadPhoto(photo, error)) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << error;
      GTEST_SKIP() << error << " (run scripts/fetch-testdata.sh)";
    }
    input = lcdref::wholeTexture(photo);
  } else {
    const lcdref::Image picture = testPicture(c.picW, c.picH, c.opacity);
    input = (c.texW == c.picW && c.texH == c.picH)
                ? lcdref::wholeTexture(picture)
                : lcdref::padTexture(picture, c.texW, c.texH, {0.2f, 0.9f, 0.1f, 1.0f});
  }
  const GLuint tex = uploadTexture(input.texels);

  // The host's 8-bit framebuffer, and a float one that shows every bit the
  // shader computes.
  for (const GLenum format : {GLenum(GL_RGBA8), GLenum(GL_RGBA32F)}) {
    SCOPED_TRACE(format == GL_RGBA8 ? "RGBA8" : "RGBA32F");
    const Rendered single = renderOnce(c, tex, input.maxU, input.maxV, false, format);
    const Rendered cells = renderOnce(c, tex, input.maxU, input.maxV, true, format);
    EXPECT_FALSE(single.usedCells);
    EXPECT_EQ(cells.usedCells, c.cells);
    size_t differ = 0, first = 0;
    const size_t n = format == GL_RGBA8 ? single.bytes.size() : single.floats.size();
    for (size_t i = 0; i < n; ++i) {
      const bool same = format == GL_RGBA8 ? single.bytes[i] == cells.bytes[i]
                                           : std::memcmp(&single.floats[i], &cells.floats[i], sizeof(float)) == 0;
      if (!same && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << "first at pixel " << (first / 4) % size_t(c.outW) << "," << (first / 4) / size_t(c.outW)
                          << " channel " << first % 4;
  }
  EXPECT_TRUE(LogCapture::lines().empty());
  glDeleteTextures(1, &tex);
}

INSTANTIATE_TEST_SUITE_P(Table, LcdCells, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CellCase>& i) { return std::string(i.param.name); });

using LcdCellTarget = GLTest;

// The cell target follows the frame size only: a Pixel Size that moves on
// every frame (automated by a host) never creates another texture.
TEST_F(LcdCellTarget, KeptWhilePixelSizeMovesAndRemadeOnlyForANewFrameSize) {
  const lcdref::Image picture = testPicture(160, 120, Opacity::Opaque);
  const GLuint tex = uploadTexture(picture);
  Canvas canvas;
  canvas.create(1280, 720);
  fx::PhoneLcd lcd;
  ASSERT_TRUE(lcd.initGL(lcdSetup()));
  Frame frame(canvas, tex, 1.0f, 1.0f, {});
  GLuint name = 0;
  for (const float size : {0.45f, 1.0f, 0.3f, 0.7f}) {
    frame.params[0] = size;
    lcd.render(frame.ctx);
    ASSERT_TRUE(lcd.lastFrameUsedCells()) << size;
    if (name == 0) name = lcd.cellTarget().texture.name;
    EXPECT_EQ(lcd.cellTarget().texture.name, name) << size;
  }
  // Cells of 1.33 pixels are decided per pixel; the target stays as it was.
  frame.params[0] = 0.0f;
  lcd.render(frame.ctx);
  EXPECT_FALSE(lcd.lastFrameUsedCells());
  EXPECT_EQ(lcd.cellTarget().texture.name, name);

  Canvas other;
  other.create(1920, 1080);
  Frame bigger(other, tex, 1.0f, 1.0f, {});
  lcd.render(bigger.ctx);
  EXPECT_TRUE(lcd.lastFrameUsedCells());
  EXPECT_EQ(lcd.cellTarget().texture.width, 1920 / 2 + 2);
  EXPECT_EQ(lcd.cellTarget().texture.height, 1080 / 2 + 2);

  lcd.deinitGL();
  EXPECT_EQ(lcd.cellTarget().texture.name, 0u);
  other.release();
  canvas.release();
  glDeleteTextures(1, &tex);
}

}  // namespace
}  // namespace fxtest

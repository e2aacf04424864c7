// The Phone LCD look through plugMain on real photographs, against the CPU
// reference: the whole road a host's frame takes (premultiplied 8-bit
// upload, padded textures, odd viewports, the auto-level pre-pass, the
// composite and the host's framebuffer).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/frame_renderer.h"
#include "media/image_io.h"
#include "tests/support/lcd_reference.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

struct PhotoCase {
  const char* name;
  lcdref::LookSettings s;
  int outW, outH;  // 0: the picture's size
  bool pad;
};

lcdref::LookSettings with(void (*edit)(lcdref::LookSettings&)) {
  lcdref::LookSettings s;
  edit(s);
  return s;
}

const PhotoCase kCases[] = {
    {"defaults", {}, 0, 0, false},
    {"amber dither padded", with([](auto& s) { s.screen = 3; s.dither = 1; }), 0, 0, true},
    {"invert fixed level", with([](auto& s) { s.invert = 1; s.autoLevel = 0; s.level = 0.3f; }), 0, 0, false},
    {"big cells grid odd size", with([](auto& s) { s.pixelSize = 1; s.grid = 1; s.scanlines = 1; }), 333, 217, true},
    {"half mix smallest cells", with([](auto& s) { s.mix = 0.5f; s.pixelSize = 0; s.screen = 4; }), 540, 540, false},
};

bool loadPhoto(const char* name, fx::Image& out) {
  std::string err;
  return fx::loadImage(std::string(FX_TESTDATA_DIR) + "/" + name, out, err);
}

}  // namespace

class PhotoLook : public ::testing::TestWithParam<const char*> {};

TEST_P(PhotoLook, MatchesTheReference) {
  fx::Image photo;
  if (!loadPhoto(GetParam(), photo)) {
    if (std::getenv("CI")) FAIL() << "test photograph " << GetParam() << " missing (scripts/fetch-testdata.sh)";
    GTEST_SKIP() << "test photograph " << GetParam() << " not fetched; run scripts/fetch-testdata.sh";
  }
  PluginHost h("ZunFxPhoneLcd");
  ASSERT_TRUE(h.ok()) << h.error();
  for (const PhotoCase& c : kCases) {
    SCOPED_TRACE(c.name);
    host::RenderSettings rs;
    rs.width = c.outW;
    rs.height = c.outH;
    rs.pad = c.pad;
    host::FrameRenderer r;
    std::string err;
    ASSERT_TRUE(r.init(h.lib(), photo, rs, err)) << err;
    const auto p = c.s.params();
    for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(r.setParam(i, p[i]));
    ASSERT_TRUE(r.setParam(8, c.s.mix));
    ASSERT_TRUE(r.renderFrame());  // the first frame: a fresh level measurement
    const std::vector<uint8_t> got = r.readPremultiplied();

    // The texture exactly as the host uploaded it, padding included.
    const std::vector<uint8_t> bytes = host::premultiplyFlipped(photo, photo.width);
    const lcdref::Image picture = lcdref::fromRGBA8(bytes.data(), photo.width, photo.height);
    const lcdref::InputTexture in =
        c.pad ? lcdref::padTexture(picture, r.textureWidth(), r.textureHeight(), {1.0f, 0.0f, 1.0f, 1.0f})
              : lcdref::wholeTexture(picture);

    // The level texel the pre-pass wrote is not read back here. It is the
    // quantile of 144 filtered samples, each within the GPU's filtering error
    // of the exact value, stored as a half float rounded either way; try the
    // exact measurement and the ends of what a GPU may legitimately store.
    const std::array<float, 144> samples = lcdref::levelSamples(in);
    const float lo = lcdref::levelQuantile(samples, 0.1f), hi = lcdref::levelQuantile(samples, 0.9f);
    const lcdref::LevelRange range = lcdref::levelRange(in, lcdref::Tolerance{}.sample);
    const lcdref::LevelTexel candidates[] = {{lcdref::roundToHalf(lo), lcdref::roundToHalf(hi)},
                                             {lcdref::truncateToHalf(lo), lcdref::truncateToHalf(hi)},
                                             range.min,
                                             range.max,
                                             {range.min.low, range.max.high},
                                             {range.max.low, range.min.high}};
    lcdref::Comparison best;
    best.outsideStable = -1;
    for (const auto& level : candidates) {
      lcdref::LookResult want = lcdref::renderLook(in, c.s, r.width(), r.height(), level);
      lcdref::Comparison cmp = lcdref::compareRGBA8(got.data(), want, 2);
      if (best.outsideStable < 0 || cmp.outsideStable + cmp.outsideFragile < best.outsideStable + best.outsideFragile)
        best = cmp;
    }
    EXPECT_EQ(best.outsideStable, 0) << "first at " << best.firstBadX << "," << best.firstBadY << ", max diff "
                                     << best.maxStableDiff;
    // Cells whose mean luma lies within the GPU's filtering error (8-bit
    // weights and results on llvmpipe) of their threshold may go either way,
    // but at least 99.5 % of the pixels must agree within 2/255.
    EXPECT_LE(best.outsideFragile * 200, best.pixels) << "fragile " << best.fragile;
    std::printf("[%s %s] pixels %d, fragile %d, flipped cells %d, pixels outside 2/255: %d (%.3f %%)\n", GetParam(),
                c.name, best.pixels, best.fragile, best.flippedCells, best.outsideFragile,
                100.0 * best.outsideFragile / best.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoLook, ::testing::Values("astronaut.png", "coffee.png", "chelsea.png"),
                         [](const auto& param) {
                           std::string n = param.param;
                           return n.substr(0, n.find('.'));
                         });

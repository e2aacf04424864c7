// The Person library's views on a real photograph, through plugMain: "Cut
// Out" is the picture premultiplied by the mask that "Mask" shows, so a host
// layering it sees the performer over transparency.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/frame_renderer.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

constexpr uint32_t kView = 0, kBackground = 2, kBlur = 7;
constexpr float kBlurView = 3.0f, kDefaultBlur = 0.5f, kBlurMaxRadius = 64.0f;

int count(const std::vector<uint8_t>& px, bool (*pred)(uint8_t)) {
  int n = 0;
  for (size_t i = 0; i < px.size(); i += 4) n += pred(px[i]) ? 1 : 0;
  return n;
}

// A Gaussian of standard deviation `sigma` pixels over the straight colours
// of `px` (RGBA8, premultiplied, opaque), each pixel weighted by `weight`
// (the normalised convolution), edges clamped. Returns RGB floats 0..1.
std::vector<float> weightedBlur(const std::vector<uint8_t>& px, const std::vector<float>& weight, int w, int h,
                                float sigma) {
  const int reach = int(std::ceil(3.0f * sigma));
  std::vector<float> g(size_t(reach) + 1);
  for (int k = 0; k <= reach; ++k) g[size_t(k)] = std::exp(-0.5f * float(k * k) / (sigma * sigma));
  std::vector<float> sums(size_t(w) * size_t(h) * 4);  // weighted r, g, b and the weight
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    for (int c = 0; c < 3; ++c) sums[i * 4 + size_t(c)] = weight[i] * float(px[i * 4 + size_t(c)]) / 255.0f;
    sums[i * 4 + 3] = weight[i];
  }
  auto pass = [&](const std::vector<float>& in, int dx, int dy) {
    std::vector<float> out(in.size(), 0.0f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = -reach; k <= reach; ++k) {
          const size_t from = size_t(std::clamp(y + k * dy, 0, h - 1)) * size_t(w) + size_t(std::clamp(x + k * dx, 0, w - 1));
          for (int c = 0; c < 4; ++c) out[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] += g[size_t(std::abs(k))] * in[from * 4 + size_t(c)];
        }
    return out;
  };
  const std::vector<float> b = pass(pass(sums, 1, 0), 0, 1);
  std::vector<float> rgb(size_t(w) * size_t(h) * 3, 0.0f);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int c = 0; c < 3; ++c) rgb[i * 3 + size_t(c)] = b[i * 4 + 3] > 1e-6f ? b[i * 4 + size_t(c)] / b[i * 4 + 3] : 0.0f;
  return rgb;
}

}  // namespace

TEST(PersonViews, CutOutIsThePicturePremultipliedByTheMask) {
  fx::Image photo;
  LOAD_TEST_PHOTO_OR_SKIP("astronaut.png", photo);
  PluginHost h("ZunFxPerson");
  ASSERT_TRUE(h.ok()) << h.error();
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(h.lib(), photo, {}, err)) << err;
  ASSERT_TRUE(r.setParam(kView, 2.0f));  // Mask

  // Before any result the mask is empty; the person shows once one arrived.
  ASSERT_TRUE(testhost::renderLiveUntil(r, [&] {
    return count(r.readPremultiplied(), [](uint8_t v) { return v >= 250; }) > 0;
  }));
  ASSERT_TRUE(testhost::renderLive(r, 30));  // later results of a still picture are the same
  const std::vector<uint8_t> mask = r.readPremultiplied();
  const int pixels = r.width() * r.height();
  EXPECT_GT(count(mask, [](uint8_t v) { return v >= 250; }), pixels / 10) << "person";
  EXPECT_GT(count(mask, [](uint8_t v) { return v <= 5; }), pixels / 10) << "background";
  for (size_t i = 0; i < mask.size(); i += 4) {
    ASSERT_EQ(mask[i], mask[i + 1]);
    ASSERT_EQ(mask[i + 3], 255);
  }

  const std::vector<uint8_t> src = host::premultiplyFlipped(photo, photo.width);
  for (float background : {0.0f, 0.5f}) {
    SCOPED_TRACE(background);
    ASSERT_TRUE(r.setParam(kView, 0.0f));
    ASSERT_TRUE(r.setParam(kBackground, background));
    ASSERT_TRUE(r.renderFrame());
    const std::vector<uint8_t> out = r.readPremultiplied();
    int worst = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      const float keep = background + (1.0f - background) * float(mask[i]) / 255.0f;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(out[i + size_t(c)]) - int(float(src[i + size_t(c)]) * keep + 0.5f)));
    }
    EXPECT_LE(worst, 2);
  }
}

// "Blur Background" on the project's person photographs: where the mask is
// opaque the person is the input; the background is blurred, and near the
// silhouette it holds the colours around it rather than the person's (it is
// closer to a blur that leaves the person out than to one over everything).
// "Blur" 0 shows the input, and "Background" darkens only the background.
TEST(PersonViews, BlurBackgroundKeepsThePersonSharpAndBlursAroundIt) {
  for (const char* name : {"astronaut.png", "messi5.jpg"}) {
    SCOPED_TRACE(name);
    fx::Image photo;
    LOAD_TEST_PHOTO_OR_SKIP(name, photo);
    PluginHost host("ZunFxPerson");
    ASSERT_TRUE(host.ok()) << host.error();
    host::FrameRenderer r;
    std::string err;
    ASSERT_TRUE(r.init(host.lib(), photo, {}, err)) << err;
    ASSERT_TRUE(r.setParam(kView, 2.0f));  // Mask
    ASSERT_TRUE(testhost::renderLiveUntil(r, [&] {
      return count(r.readPremultiplied(), [](uint8_t v) { return v >= 250; }) > 0;
    }));
    ASSERT_TRUE(testhost::renderLive(r, 30));
    const std::vector<uint8_t> mask = r.readPremultiplied();
    const std::vector<uint8_t> src = host::premultiplyFlipped(photo, photo.width);
    const int w = r.width(), h = r.height();
    const size_t n = size_t(w) * size_t(h);

    ASSERT_TRUE(r.setParam(kView, kBlurView));
    ASSERT_TRUE(r.setParam(kBlur, kDefaultBlur));
    ASSERT_TRUE(r.renderFrame());
    const std::vector<uint8_t> out = r.readPremultiplied();

    // The person as it is.
    int worstPerson = 0;
    for (size_t i = 0; i < n; ++i) {
      if (mask[i * 4] < 255) continue;
      for (int c = 0; c < 4; ++c) worstPerson = std::max(worstPerson, std::abs(int(out[i * 4 + size_t(c)]) - int(src[i * 4 + size_t(c)])));
    }
    EXPECT_LE(worstPerson, 2);

    // The background blurred: the Gaussian's standard deviation is half the
    // radius, at a 1080-pixel short side.
    const float sigma = 0.5f * kDefaultBlur * kBlurMaxRadius * float(std::min(w, h)) / 1080.0f;
    std::vector<float> background(n), everywhere(n, 1.0f);
    for (size_t i = 0; i < n; ++i) background[i] = 1.0f - float(mask[i * 4]) / 255.0f;
    const std::vector<float> masked = weightedBlur(src, background, w, h, sigma);
    const std::vector<float> plain = weightedBlur(src, everywhere, w, h, sigma);
    double changed = 0.0, toMasked = 0.0, toPlain = 0.0;
    int backgroundPixels = 0, halo = 0;
    for (size_t i = 0; i < n; ++i) {
      if (mask[i * 4] > 0) continue;
      ++backgroundPixels;
      float d = 0.0f, dm = 0.0f, dp = 0.0f, spread = 0.0f;
      for (size_t c = 0; c < 3; ++c) {
        const float o = float(out[i * 4 + c]) / 255.0f;
        d += std::fabs(o - float(src[i * 4 + c]) / 255.0f);
        dm += std::fabs(o - masked[i * 3 + c]);
        dp += std::fabs(o - plain[i * 3 + c]);
        spread += std::fabs(masked[i * 3 + c] - plain[i * 3 + c]);
      }
      changed += d;
      if (spread < 0.15f) continue;  // where the person's colour would show in a plain blur
      ++halo;
      toMasked += dm;
      toPlain += dp;
    }
    ASSERT_GT(backgroundPixels, int(n / 10));
    EXPECT_GT(changed / backgroundPixels, 3.0 * 0.01) << "mean change of the background (sum of three channels)";
    ASSERT_GT(halo, 50) << "the photograph shows no place where a halo could be told apart";
    EXPECT_LT(toMasked, 0.4 * toPlain) << "the background near the person holds the person's colour";

    // "Background" at 100 % leaves the background black and the person as
    // it is; "Blur" 0 shows the input itself.
    ASSERT_TRUE(r.setParam(kBackground, 1.0f));
    ASSERT_TRUE(r.renderFrame());
    const std::vector<uint8_t> dark = r.readPremultiplied();
    int brightest = 0;
    for (size_t i = 0; i < n; ++i)
      if (mask[i * 4] == 0) brightest = std::max({brightest, int(dark[i * 4]), int(dark[i * 4 + 1]), int(dark[i * 4 + 2])});
    EXPECT_EQ(brightest, 0);
    ASSERT_TRUE(r.setParam(kBackground, 0.0f));
    ASSERT_TRUE(r.setParam(kBlur, 0.0f));
    ASSERT_TRUE(r.renderFrame());
    EXPECT_TRUE(r.readPremultiplied() == src) << "Blur 0 is not the input";
  }
}

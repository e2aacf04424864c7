// The Person library's views on a real photograph, through plugMain: "Cut
// Out" is the picture premultiplied by the mask that "Mask" shows, so a host
// layering it sees the performer over transparency.
#include <cstdlib>
#include <vector>

#include "host/frame_renderer.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

constexpr uint32_t kView = 0, kBackground = 2;

int count(const std::vector<uint8_t>& px, bool (*pred)(uint8_t)) {
  int n = 0;
  for (size_t i = 0; i < px.size(); i += 4) n += pred(px[i]) ? 1 : 0;
  return n;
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

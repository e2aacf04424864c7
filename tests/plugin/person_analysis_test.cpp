// What the person analysis publishes on real photographs, read through the
// pixels of the subject-probe library (the Person effect plus one row of
// published values), with frames presented at a live host's pace.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/frame_renderer.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"
#include "tests/support/subject_probe.h"

using testhost::PluginHost;
using testhost::Published;

namespace {

constexpr uint32_t kView = 0;  // Cut Out, Overlay, Mask

Published published(const host::FrameRenderer& r) {
  return testhost::readPublished(host::readFramebufferRGBA8(r.framebuffer(), 20, 1));
}

// Sizes of the 4-connected regions of pixels with alpha >= 128 above the
// probe's bottom row.
std::vector<int> opaqueRegions(const std::vector<uint8_t>& px, int w, int h) {
  std::vector<int> sizes, stack;
  std::vector<char> seen(size_t(w) * size_t(h), 0);
  auto opaque = [&](int i) { return px[size_t(i) * 4 + 3] >= 128; };
  for (int start = w; start < w * h; ++start) {
    if (seen[size_t(start)] || !opaque(start)) continue;
    int n = 0;
    seen[size_t(start)] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      int p = stack.back();
      stack.pop_back();
      ++n;
      int x = p % w, y = p / w;
      for (int q : {x > 0 ? p - 1 : -1, x < w - 1 ? p + 1 : -1, y > 1 ? p - w : -1, y < h - 1 ? p + w : -1})
        if (q >= 0 && !seen[size_t(q)] && opaque(q)) {
          seen[size_t(q)] = 1;
          stack.push_back(q);
        }
    }
    sizes.push_back(n);
  }
  return sizes;
}

void expectOrderedBox(const float* b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_LT(b[0], b[2]);
  EXPECT_LT(b[1], b[3]);
}

bool inside(float x, float y, const float* box, float slack) {
  return x >= box[0] - slack && x <= box[2] + slack && y >= box[1] - slack && y <= box[3] + slack;
}

struct Scene {
  const char* photo;
  bool person;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.photo; }

class PersonScenes : public ::testing::TestWithParam<Scene> {};

}  // namespace

TEST_P(PersonScenes, PublishedAnalysisFitsThePicture) {
  const Scene& scene = GetParam();
  fx::Image photo;
  LOAD_TEST_PHOTO_OR_SKIP(scene.photo, photo);
  PluginHost h("FxTestSubjectProbe");
  ASSERT_TRUE(h.ok()) << h.error();
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(h.lib(), photo, {}, err)) << err;

  ASSERT_TRUE(testhost::renderLiveUntil(r, [&] { return published(r).resultArrived(); }));
  // One more second: the results after the first also carry the face crop.
  ASSERT_TRUE(testhost::renderLive(r, 30));
  Published p = published(r);
  EXPECT_TRUE(p.personMode());
  EXPECT_EQ(p.hasPerson(), scene.person);
  if (scene.person) {
    expectOrderedBox(p.box(), "person box");
    EXPECT_TRUE(inside(p.head()[0], p.head()[1], p.box(), 0.0f)) << p.head()[0] << ", " << p.head()[1];
  } else {
    // The mask keeps islands too small to be a person; nothing larger shows.
    std::vector<uint8_t> px = r.readPremultiplied();
    const int limit = r.width() * r.height() / 400;
    for (int n : opaqueRegions(px, r.width(), r.height())) EXPECT_LE(n, limit + limit / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, PersonScenes,
                         ::testing::Values(Scene{"astronaut.png", true}, Scene{"messi5.jpg", true},
                                           Scene{"rocket.jpg", false}),
                         [](const auto& param) {
                           std::string n = param.param.photo;
                           return n.substr(0, n.find('.'));
                         });

TEST(PersonFace, AstronautsFaceLiesInsideHerBoxAndTheOverlayOutlinesBoth) {
  fx::Image photo;
  LOAD_TEST_PHOTO_OR_SKIP("astronaut.png", photo);
  PluginHost h("FxTestSubjectProbe");
  ASSERT_TRUE(h.ok()) << h.error();
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(h.lib(), photo, {}, err)) << err;
  ASSERT_TRUE(r.setParam(kView, 1.0f));  // Overlay, tinted green

  ASSERT_TRUE(testhost::renderLiveUntil(r, [&] { return published(r).hasFace(); }));
  ASSERT_TRUE(testhost::renderLive(r, 15));  // the face box glides into place
  std::vector<uint8_t> px = r.readPremultiplied();
  Published p = testhost::readPublished(px);
  ASSERT_TRUE(p.hasPerson());
  const float* box = p.box();
  const float* face = p.face();
  expectOrderedBox(face, "face box");
  for (int corner = 0; corner < 4; ++corner)
    EXPECT_TRUE(inside(face[(corner & 1) * 2], face[1 + (corner >> 1) * 2], box, 0.01f))
        << "face corner " << corner << " outside the person box";
  EXPECT_LT((face[3] - face[1]), 0.5f * (box[3] - box[1]));

  // The brightest / greenest pixel near a point where a line must run.
  const int w = r.width(), hgt = r.height();
  auto near = [&](float u, float v, auto score) {
    int cx = int(u * float(w)), cy = int(v * float(hgt)), best = -1000;
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x)
        if (x >= 0 && x < w && y >= 1 && y < hgt) best = std::max(best, score(&px[(size_t(y) * size_t(w) + size_t(x)) * 4]));
    return best;
  };
  auto white = [](const uint8_t* c) { return int(std::min({c[0], c[1], c[2]})); };
  auto green = [](const uint8_t* c) { return int(c[1]) - int(c[0]); };
  EXPECT_GE(near(box[0], 0.5f * (box[1] + box[3]), white), 200) << "person box, left edge";
  EXPECT_GE(near(face[0], 0.5f * (face[1] + face[3]), green), 100) << "face box, left edge";
  EXPECT_GE(near(0.5f * (face[0] + face[2]), face[3], green), 100) << "face box, top edge";
}

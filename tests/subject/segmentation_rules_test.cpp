// The rules that turn a person mask into a result, on small masks and images.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "subject/luma_histogram.h"
#include "subject/mask_components.h"
#include "subject/person_measurements.h"
#include "subject/person_segmentation.h"

namespace {

// A w x h mask (top row first) with filled rectangles, and everything the
// measurements need besides it.
struct MaskFixture {
  int32_t w, h;
  std::vector<float> m;
  std::vector<uint8_t> bins;
  std::vector<int32_t> labels, stack;
  MaskFixture(int32_t width, int32_t height)
      : w(width), h(height), m(size_t(w * h), 0.0f), bins(size_t(w * h), 0), labels(size_t(w * h)),
        stack(size_t(w * h)) {}
  void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float v = 1.0f) {  // inclusive
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) m[size_t(y * w + x)] = v;
  }
  fx::MaskComponent components() { return fx::largestComponent(m.data(), w, h, labels.data(), stack.data()); }
  fx::SubjectResult measure(int32_t transparent = 0) {
    const fx::MaskComponent c = components();
    fx::SubjectResult r;
    r.hasFace = true;  // must be cleared when there is no person
    r.faceBox[0] = 0.5f;
    fx::measurePerson(m.data(), bins.data(), labels.data(), c, transparent, w, h, r);
    return r;
  }
};

TEST(Components, LargestWinsAndTiesKeepTheFirstInScanOrder) {
  struct Case {
    const char* what;
    int32_t a[4], b[4];  // rectangles x0, y0, x1, y1 (inclusive)
    int32_t minCol, count, label;
  };
  const Case cases[] = {
      {"equal: b is reached first (one row higher)", {1, 2, 2, 3}, {5, 1, 6, 2}, 5, 4, 1},
      {"equal, side by side", {0, 0, 1, 1}, {4, 0, 5, 1}, 0, 4, 1},
      {"later and larger wins", {0, 0, 1, 1}, {4, 3, 6, 4}, 4, 6, 2},
      {"diagonal neighbours do not connect", {0, 0, 1, 1}, {2, 2, 3, 3}, 0, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaskFixture f(8, 6);
    f.fill(c.a[0], c.a[1], c.a[2], c.a[3]);
    f.fill(c.b[0], c.b[1], c.b[2], c.b[3]);
    const fx::MaskComponent p = f.components();
    EXPECT_EQ(p.minCol, c.minCol);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.label, c.label);
  }
}

TEST(Components, ThresholdIsHalfInclusive) {
  MaskFixture f(4, 1);
  f.m = {0.5f, std::nextafter(0.5f, 0.0f), 0.5f, 0.7f};
  const fx::MaskComponent p = f.components();
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.minCol, 2);  // the pair 2..3 beats pixel 0
  EXPECT_EQ(f.labels, (std::vector<int32_t>{1, 0, 2, 2}));
}

TEST(Components, AFrameFullOfPersonNeedsNoDeepStack) {
  MaskFixture f(256, 256);
  f.fill(0, 0, 255, 255, 0.9f);
  const fx::SubjectResult r = f.measure();
  EXPECT_TRUE(r.hasPerson);
  EXPECT_EQ(r.personBox[0], 0.0f);
  EXPECT_EQ(r.personBox[1], 0.0f);
  EXPECT_EQ(r.personBox[2], 1.0f);
  EXPECT_EQ(r.personBox[3], 1.0f);
  EXPECT_EQ(f.components().count, 65536);
}

// A spiral corridor makes the fill's stack and visiting order work hard.
TEST(Components, SpiralIsOneComponent) {
  MaskFixture f(64, 64);
  int32_t count = 0;
  for (int32_t ring = 0; ring < 16; ++ring) {
    const int32_t lo = 2 * ring, hi = 63 - 2 * ring;
    f.fill(lo, lo, hi, lo);
    f.fill(hi, lo, hi, hi);
    f.fill(lo, hi, hi, hi);
    f.fill(lo, lo + 2, lo, hi);
    if (ring < 15) f.fill(lo, lo + 2, lo + 2, lo + 2);  // into the next ring
  }
  for (float v : f.m) count += v >= 0.5f;
  EXPECT_EQ(f.components().count, count);
}

TEST(Measurements, IslandsStayOutOfTheBoxButCountForPersonLuma) {
  MaskFixture f(64, 36);  // 2304 pixels: a person needs more than 5
  f.fill(10, 10, 29, 19);  // 200 black pixels: the person
  f.fill(50, 2, 54, 6);    // 25 white pixels: an island, 11 % of all person pixels
  for (int32_t y = 2; y <= 6; ++y)
    for (int32_t x = 50; x <= 54; ++x) f.bins[size_t(y * 64 + x)] = 63;
  const fx::SubjectResult r = f.measure();
  ASSERT_TRUE(r.hasPerson);
  EXPECT_FLOAT_EQ(r.personBox[0], 10.0f / 64);
  EXPECT_FLOAT_EQ(r.personBox[1], 1.0f - 20.0f / 36);
  EXPECT_FLOAT_EQ(r.personBox[2], 30.0f / 64);
  EXPECT_FLOAT_EQ(r.personBox[3], 1.0f - 10.0f / 36);
  EXPECT_EQ(r.personLuma[0], 0.5f / 64);
  EXPECT_EQ(r.personLuma[1], 0.5f / 64);
  EXPECT_EQ(r.personLuma[2], 63.5f / 64);
  // The island stays in the mask bytes.
  std::vector<uint8_t> bytes;
  fx::maskBytes(f.m.data(), f.w, f.h, bytes);
  EXPECT_EQ(bytes[size_t((35 - 4) * 64 + 52)], 255);
}

TEST(Measurements, HeadOfAOnePixelLine) {
  MaskFixture f(256, 144);
  const int32_t col = 77;
  f.fill(col, 20, col, 119);
  const fx::SubjectResult r = f.measure();
  ASSERT_TRUE(r.hasPerson);
  // 100 rows: band 12, half width 0.5, so the smallest radius 1.5 rows and
  // depth 1.1 x 1.5 in float32.
  EXPECT_EQ(r.head[0], (col + 0.5f) / 256);
  EXPECT_EQ(r.head[1], 1.0f - (1.6500001f + 20.0f + 0.5f) / 144.0f);
  EXPECT_EQ(r.head[2], 1.5f / 144.0f);
}

TEST(Measurements, HeadOfAWideBlock) {
  // 40 x 60 block at columns 100..139, rows 30..89 of 256 x 256: f = 0.08,
  // band = 4 + 2 = 6 rows; r = min(0.09 x 60, 20) = 5.4.
  MaskFixture f(256, 256);
  f.fill(100, 30, 139, 89);
  const fx::SubjectResult r = f.measure();
  ASSERT_TRUE(r.hasPerson);
  EXPECT_FLOAT_EQ(r.head[0], 120.0f / 256);
  EXPECT_FLOAT_EQ(r.head[1], 1.0f - (1.1f * 5.4f + 30.5f) / 256);
  EXPECT_FLOAT_EQ(r.head[2], 5.4f / 256);
}

TEST(Measurements, NoPersonGivesTheInitialBoxHeadAndNoFace) {
  MaskFixture f(256, 144);
  f.fill(0, 0, 91, 0, 0.99f);  // 92 pixels: not more than 36,864 / 400
  const fx::SubjectResult r = f.measure();
  const fx::SubjectResult initial;
  EXPECT_FALSE(r.hasPerson);
  EXPECT_FALSE(r.hasFace);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.personBox[i], initial.personBox[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.head[i], initial.head[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.faceBox[i], 0.0f);
}

TEST(Measurements, PersonAndAlphaThresholds) {
  // 256 x 144: a person needs more than 92 connected pixels, transparency
  // more than 184 pixels below half opacity.
  struct Case {
    int32_t personPixels, transparent;
    bool hasPerson, hasAlpha;
  };
  const Case cases[] = {{92, 184, false, false}, {93, 185, true, true}, {0, 36864, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.personPixels);
    MaskFixture f(256, 144);
    if (c.personPixels) f.fill(0, 5, c.personPixels - 1, 5);
    const fx::SubjectResult r = f.measure(c.transparent);
    EXPECT_EQ(r.hasPerson, c.hasPerson);
    EXPECT_EQ(r.hasAlpha, c.hasAlpha);
  }
}

// The transparent count: alpha bytes below 128 only.
TEST(SegmentationInput, FlipsRowsScalesAndCountsTransparentPixels) {
  const int32_t w = 2, h = 2;
  const std::vector<uint8_t> rgba = {
      255, 0, 0, 127,   0, 255, 0, 128,  // bottom row
      0, 0, 255, 0,     51, 102, 204, 255,  // top row
  };
  std::vector<float> input(size_t(w * h * 3));
  std::vector<uint8_t> bins(size_t(w * h));
  EXPECT_EQ(fx::segmentationInput(rgba.data(), w, h, input.data(), bins.data()), 2);
  const float s = 1.0f / 255.0f;
  const std::vector<float> expected = {0, 0, 255 * s, 51 * s, 102 * s, 204 * s, 255 * s, 0, 0, 0, 255 * s, 0};
  EXPECT_EQ(input, expected);
  EXPECT_EQ(bins[0], 4);  // blue: 0.0722 x 64
  EXPECT_EQ(bins[2], 13);  // red: 0.2126 x 64
  EXPECT_EQ(bins[3], 45);  // green: 0.7152 x 64
}

TEST(Percentiles, FlatAndSplitFrames) {
  struct Case {
    const char* what;
    uint8_t top, bottom;  // grey level of the top and bottom half
    float luma[3];
  };
  const Case cases[] = {
      {"black", 0, 0, {0.5f / 64, 0.5f / 64, 0.5f / 64}},
      {"white lands in the last bin", 255, 255, {63.5f / 64, 63.5f / 64, 63.5f / 64}},
      {"half black, half white", 0, 255, {0.5f / 64, 0.5f / 64, 63.5f / 64}},
      {"mid grey 128", 128, 128, {32.5f / 64, 32.5f / 64, 32.5f / 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t w = 256, h = 144;
    std::vector<uint8_t> rgba(size_t(w * h * 4), 255);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) rgba[size_t((y * w + x) * 4 + k)] = y < h / 2 ? c.bottom : c.top;
    MaskFixture f(w, h);
    std::vector<float> input(size_t(w * h * 3));
    fx::segmentationInput(rgba.data(), w, h, input.data(), f.bins.data());
    const fx::SubjectResult r = f.measure();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.frameLuma[i], c.luma[i]) << i;
      EXPECT_EQ(r.personLuma[i], c.luma[i]) << i;  // no person: the frame's
    }
  }
}

TEST(Percentiles, TargetIsAtLeastOneAndMissingTargetGivesOne) {
  int32_t hist[fx::kLumaBins] = {};
  hist[5] = 3;
  // 3 x 0.1 truncates to 0: the target is 1, reached at bin 5.
  EXPECT_EQ(fx::histogramPercentile(hist, 3, 0.1f), 5.5f / 64);
  // A total larger than the histogram holds: no bin reaches the target.
  EXPECT_EQ(fx::histogramPercentile(hist, 100, 0.5f), 1.0f);
}

TEST(Smoothing, MovesUncertainValuesSlowly) {
  struct Case {
    float previous, now;
  };
  const Case cases[] = {{0.9f, 0.1f}, {0.2f, 0.5f}, {0.0f, 1.0f}, {0.6f, 0.6f}};
  for (const Case& c : cases) {
    float m = c.now;
    fx::smoothMask(&m, &c.previous, 1);
    const double expected =
        c.previous + (double(c.now) - c.previous) * (0.35 + 0.65 * std::fabs(2.0 * c.now - 1.0));
    EXPECT_NEAR(m, expected, 1e-6) << c.previous << " -> " << c.now;
  }
}

TEST(MaskBytes, RoundHalfAwayFromZeroBottomRowFirst) {
  struct Case {
    float m;
    uint8_t byte;
  };
  const Case cases[] = {
      {-0.25f, 0}, {0.0f, 0}, {0x1.010102p-9f, 1} /* x 255 = 0.5 exactly */,
      {0x1.414142p-7f, 3} /* 2.5 */, {0.5f, 128} /* 127.5 */, {std::nextafter(0.5f, 0.0f), 127},
      {0.2f, 51}, {1.0f, 255}, {1.5f, 255},
  };
  for (const Case& c : cases) {
    // Row 0 (top) holds the value, row 1 zero: the value lands in byte row 1.
    const float m[2] = {c.m, 0.0f};
    std::vector<uint8_t> bytes;
    fx::maskBytes(m, 1, 2, bytes);
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[1], c.byte) << c.m;
    EXPECT_EQ(bytes[0], 0);
  }
}

}  // namespace

// How taken-over results become the published values: what snaps, what
// glides and by how much.
#include "subject/published_result.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/subject/subject_rig.h"

namespace fxtest {
namespace {

// A face box from y 0.4 to 0.6 with the given left and right edges; the smoothing tests follow its
// right edge, faceBox[2].
fx::SubjectResult withFace(float x0, float x1) {
  fx::SubjectResult r;
  r.hasFace = true;
  r.faceBox[0] = x0;
  r.faceBox[1] = 0.4f;
  r.faceBox[2] = x1;
  r.faceBox[3] = 0.6f;
  return r;
}

TEST(PublishedResult, FirstResultReplacesEverythingLaterOnlyFlags) {
  fx::SubjectResult fresh = withFace(0.2f, 0.3f);
  fresh.hasPerson = true;
  fresh.hasAlpha = true;
  fresh.personBox[1] = 0.5f;
  fresh.frameLuma[2] = 0.7f;

  fx::SubjectResult first;
  fx::acceptResult(first, fresh, true);
  expectResult(first, fresh);

  fx::SubjectResult later;
  // With false only the three flags are taken over; every box and luma keeps its default, as in
  // want.
  fx::acceptResult(later, fresh, false);
  fx::SubjectResult want;
  want.hasPerson = want.hasFace = want.hasAlpha = true;
  expectResult(later, want);
}

TEST(PublishedResult, GlidesByTheFrameDelta) {
  struct Row {
    double dt;
    double k, k2;  // share of the remaining distance for boxes/head and luma
  } rows[] = {{0.04, 1.0 - std::exp(-0.56), 1.0 - std::exp(-0.12)},
              {0.25, 1.0 - std::exp(-3.5), 1.0 - std::exp(-0.75)},
              {0.0, 0.0, 0.0},
              {-0.1, 0.0, 0.0}};
  // Boxes and head move by k = 1 - exp(-14 dt) and luma by 1 - exp(-3 dt), so dt 0.04 gives
  // exponents 0.56 and 0.12; a zero or negative dt moves nothing.
  for (const Row& r : rows) {
    fx::SubjectResult published, target;
    target.personBox[0] = 0.9f;
    target.head[2] = 0.2f;
    target.personLuma[1] = 0.05f;
    target.frameLuma[0] = 0.6f;
    fx::smoothToward(published, target, r.dt);
    const float k = float(r.k), k2 = float(r.k2);
    // The start values are SubjectResult's defaults; target keeps personBox[1] at its default too,
    // so it must not move.
    EXPECT_EQ(published.personBox[0], 0.3f + (0.9f - 0.3f) * k) << r.dt;
    EXPECT_EQ(published.personBox[1], 0.1f) << r.dt;
    EXPECT_EQ(published.head[2], 0.06f + (0.2f - 0.06f) * k) << r.dt;
    EXPECT_EQ(published.personLuma[1], 0.45f + (0.05f - 0.45f) * k2) << r.dt;
    EXPECT_EQ(published.frameLuma[0], 0.1f + (0.6f - 0.1f) * k2) << r.dt;
  }
}

TEST(PublishedResult, FaceBoxSnapsWhenItAppearsAndGlidesOnceShown) {
  struct Row {
    const char* name;
    fx::SubjectResult published, target;
    float wantX1;
  } rows[] = {
      {"appears", fx::SubjectResult{}, withFace(0.2f, 0.3f), 0.3f},
      {"was off the left edge", withFace(-0.3f, -0.1f), withFace(0.2f, 0.3f), 0.3f},
      {"shown", withFace(0.1f, 0.2f), withFace(0.2f, 0.3f), 0.2f + (0.3f - 0.2f) * 0.5f},
      {"target lost it", withFace(0.1f, 0.2f), fx::SubjectResult{}, 0.2f},
  };
  // k = 0.5 exactly: 14 dt = ln 2.
  const double dt = std::log(2.0) / 14.0;
  // A box absent before, or lying wholly left of the frame (right edge -0.1), jumps to the target;
  // a shown one moves halfway; a target without a face leaves the box where it was.
  for (Row& r : rows) {
    fx::smoothToward(r.published, r.target, dt);
    EXPECT_NEAR(r.published.faceBox[2], r.wantX1, 1e-6f) << r.name;
  }
}

}  // namespace
}  // namespace fxtest

// "Sync" on the Person library, through plugMain with the real networks: a
// photograph sliding over the test card (the benches' moving picture), one
// upload per frame at a live host's pace. "Hold Picture" shows the frame its
// mask was computed from; "Live" shows the newest frame under an older mask.
//
// Which frame a picture is: the output's opaque pixels ("Cut Out" with no
// background keeps the picture where the mask is full) are compared with
// every window the slide showed lately.
//
// Which frame a mask came from, seen through the same seam as the mask test:
// the host shares the plugin's GL context and reads the network mask the
// plugin took over (256 x 144 R8). The mask computed from a frame alone is
// what a fresh instance takes over for that frame held still (its first
// result has no earlier one to be smoothed with, and later ones are the
// same). The temporal smoothing of a moving picture moves uncertain values,
// but never flips a confident one (network value 0.25 or less, 0.75 or more)
// across one half, so on those pixels the masks must agree exactly.

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/moving_picture.h"
#include "host/frame_pacer.h"
#include "host/frame_renderer.h"
#include "host/gl_lookup.h"
#include "host/test_card.h"
#include "host/gl_checks.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

constexpr uint32_t kView = 0, kBackground = 2, kSync = 3, kPerson = 5;
constexpr float kCutOut = 0.0f, kOverlay = 1.0f, kMaskView = 2.0f, kLive = 0.0f, kHold = 1.0f, kAIPerson = 1.0f;
// 480 x 180 frames; the photograph (180 x 180) slides 8 pixels a frame and
// stays inside the frame; 35 frames before a window repeats.
constexpr int kW = 480, kH = 180, kSlide = 140, kStep = 8, kPeriod = 35;

int opaquePixels(const std::vector<uint8_t>& px) {
  int n = 0;
  for (size_t i = 3; i < px.size(); i += 4) n += px[i] >= 250 ? 1 : 0;
  return n;
}

// Opaque output pixels whose colour is not the window's.
int mismatches(const std::vector<uint8_t>& out, const std::vector<uint8_t>& window) {
  int n = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    if (out[i + 3] != 255) continue;
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(out[i + c]) - int(window[i + c])) > 2) {
        ++n;
        break;
      }
  }
  return n;
}

// The frame before `newest` whose window the opaque pixels show (the latest
// of those whose windows are alike); -1 when none of the kPeriod frames
// before it matches them all.
int64_t shownFrame(const std::vector<uint8_t>& out, const bench::MovingPicture& mover, int64_t newest) {
  for (int64_t f = newest - 1; f >= 0 && f >= newest - kPeriod; --f)
    if (mismatches(out, mover.window(f)) == 0) return f;
  return -1;
}

constexpr int kNetW = 256, kNetH = 144;

// How two network masks agree: the share of all pixels on the same side of
// one half, and of the pixels where `reference` is confident.
struct Agreement {
  double all = 0, confident = 0;
  double confidentShare = 0;  // of the reference's pixels
};
Agreement agreement(const std::vector<uint8_t>& mask, const std::vector<uint8_t>& reference) {
  size_t same = 0, confident = 0, sameConfident = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const bool agree = (mask[i] >= 128) == (reference[i] >= 128);
    same += agree ? 1 : 0;
    if (reference[i] <= 63 || reference[i] >= 192) {
      ++confident;
      sameConfident += agree ? 1 : 0;
    }
  }
  Agreement a;
  a.all = double(same) / double(reference.size());
  a.confident = confident ? double(sameConfident) / double(confident) : 0.0;
  a.confidentShare = double(confident) / double(reference.size());
  return a;
}

// The network mask the instance in the current context took over last.
std::vector<uint8_t> networkMask() {
  glFinish();
  const GLuint mask = host::findTexture(kNetW, kNetH, GL_R8);
  EXPECT_NE(mask, 0u);
  return mask ? host::readTexture(mask, kNetW, kNetH, GL_RED) : std::vector<uint8_t>{};
}

// Frames at 30 per second, each a new window of the slide, until done()
// holds after one (at most `limit` frames).
bool slideUntil(host::FrameRenderer& r, bench::MovingPicture& mover, const std::function<bool()>& done,
                int limit = 3000) {
  host::FramePacer pacer(30.0);
  for (int i = 0; i < limit; ++i) {
    pacer.waitForNextFrame();
    mover.upload(r.inputTexture());
    if (!r.renderFrame()) return false;
    if (done()) return true;
  }
  return false;
}

class PersonSync : public ::testing::Test {
 protected:
  void SetUp() override {
    fx::Image photo;
    LOAD_TEST_PHOTO_OR_SKIP("astronaut.png", photo);
    ASSERT_TRUE(host.ok()) << host.error();
    ASSERT_TRUE(mover.make(std::string(FX_TESTDATA_DIR) + "/astronaut.png", kW, kH, kSlide, kStep));
  }

  // The network mask a fresh instance takes over for window `frame` held
  // still. No other instance may be alive.
  std::vector<uint8_t> maskOf(int64_t frame) {
    host::FrameRenderer still;
    std::string err;
    EXPECT_TRUE(still.init(host.lib(), host::makeTestCard(kW, kH), {}, err)) << err;
    EXPECT_TRUE(still.setParam(kView, kMaskView));
    EXPECT_TRUE(still.setParam(kPerson, kAIPerson));
    bench::MovingPicture picture = mover;
    picture.seek(frame);
    picture.upload(still.inputTexture());
    EXPECT_TRUE(testhost::renderLiveUntil(still, [&] {
      const std::vector<uint8_t> px = still.readPremultiplied();
      for (size_t i = 0; i < px.size(); i += 4)
        if (px[i] >= 250) return true;
      return false;
    }));
    return networkMask();
  }

  PluginHost host{"ZunFxPerson"};
  bench::MovingPicture mover;
};

}  // namespace

// Frames until the network's mask shows in "Cut Out"; the view is left there.
// The test card has transparent parts, which "Auto" would take for the mask.
void untilPersonShows(host::FrameRenderer& r, bench::MovingPicture& mover) {
  ASSERT_TRUE(r.setParam(kPerson, kAIPerson));
  ASSERT_TRUE(r.setParam(kView, kCutOut));
  ASSERT_TRUE(r.setParam(kBackground, 0.0f));
  ASSERT_TRUE(slideUntil(r, mover, [&] { return opaquePixels(r.readPremultiplied()) > kW * kH / 20; }));
}

TEST_F(PersonSync, HoldPictureShowsTheFrameItsMaskCameFromWhileLiveTrails) {
  int64_t newest = 0, shown = -1, liveFrame = 0;
  std::vector<uint8_t> heldMask, liveMask;
  {
    host::FrameRenderer r;
    std::string err;
    ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(kW, kH), {}, err)) << err;
    untilPersonShows(r, mover);
    ASSERT_TRUE(testhost::renderLive(r, 10));  // the face crop's target comes with the first person
    const fxcheck::GLObjectCounts live = fxcheck::countLiveGLObjects();

    // Long enough for the ring of held frames to go round more than once.
    ASSERT_TRUE(r.setParam(kSync, kHold));
    int copies = 0, frames = 0;
    ASSERT_TRUE(slideUntil(r, mover, [&] {
      copies = std::max(copies, fxcheck::countLiveGLObjects().textures - live.textures);
      return ++frames == 60;
    }));
    EXPECT_LE(copies, 8) << "held copies";
    EXPECT_GT(copies, 0) << "held copies";

    newest = mover.next() - 1;
    shown = shownFrame(r.readPremultiplied(), mover, newest);
    heldMask = networkMask();
    ASSERT_GE(shown, 0) << "the held picture is none of the " << kPeriod << " frames before the newest";

    // The next window, now live: that picture, under a mask from an earlier
    // frame. A frame's result is handed over at the earliest with the frame
    // after it, so none of this one can be in yet; the newest frame's may be.
    ASSERT_TRUE(r.setParam(kSync, kLive));
    mover.upload(r.inputTexture());
    liveFrame = mover.next() - 1;
    ASSERT_TRUE(r.renderFrame());
    EXPECT_EQ(mismatches(r.readPremultiplied(), mover.window(liveFrame)), 0) << "live shows the newest frame";
    liveMask = networkMask();
  }
  const std::vector<uint8_t> ofShown = maskOf(shown), ofNewest = maskOf(newest), ofLive = maskOf(liveFrame);
  const Agreement hold = agreement(heldMask, ofShown), holdVsNewest = agreement(heldMask, ofNewest),
                  live = agreement(liveMask, ofLive);
  std::printf("held picture %lld frames behind the newest; pixels agreeing with the mask of the frame shown: "
              "hold %.4f (confident %.4f), live %.4f (confident %.4f)\n",
              static_cast<long long>(newest - shown), hold.all, hold.confident, live.all, live.confident);
  EXPECT_EQ(hold.confident, 1.0) << "held frame " << shown << ", newest " << newest;
  // Enough of the frame is confident for the agreement to say something; the
  // share moves with which earlier frames were analysed (0.9 give or take).
  EXPECT_GE(hold.confidentShare, 0.75);
  // The check tells frames apart: the newest frame's mask is another. The
  // live mask came from the held frame or a later one up to the newest.
  // Frames apart by 17 or 18 show windows only 4 pixels apart (the slide
  // starts over), whose masks may well agree; how far behind the mask is
  // depends on the machine's load, so frames that close are not asked to
  // differ.
  const auto offset = [](int64_t f) { return int((f * kStep) % kSlide); };
  int nearest = kSlide;
  for (int64_t f = shown; f <= newest; ++f) nearest = std::min(nearest, std::abs(offset(f) - offset(liveFrame)));
  if (std::abs(offset(shown) - offset(newest)) >= kStep) {
    EXPECT_LT(holdVsNewest.confident, 0.99);
  }
  if (nearest >= kStep) {
    EXPECT_LT(live.confident, 0.99) << "a live mask trails a moving picture";
  } else {
    std::printf("the live mask's frame may lie %d pixels from the newest: not told apart\n", nearest);
  }
}

TEST_F(PersonSync, SwitchingMidStreamSaysWhenTheMaskIsOlderThanThePicture) {
  const fxcheck::GLObjectCounts empty = fxcheck::countLiveGLObjects();
  {
    host::FrameRenderer r;
    std::string err;
    ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(kW, kH), {}, err)) << err;
    untilPersonShows(r, mover);
    ASSERT_TRUE(r.setParam(kView, kOverlay));
    ASSERT_TRUE(slideUntil(r, mover, [&] { return true; }));
    const fxcheck::GLObjectCounts live = fxcheck::countLiveGLObjects();
    // The notice: amber letters on a dark band along the top left.
    const auto noticePixels = [&] {
      const std::vector<uint8_t> px = r.readPremultiplied();
      int n = 0;
      for (int y = kH - 20; y < kH; ++y)
        for (int x = 0; x < 200; ++x) {
          const uint8_t* p = &px[(size_t(y) * kW + size_t(x)) * 4];
          n += p[0] >= 240 && p[1] >= 130 && p[1] <= 175 && p[2] <= 45 ? 1 : 0;
        }
      return n;
    };
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(slideUntil(r, mover, [&] { return true; }));
      EXPECT_EQ(noticePixels(), 0) << "live";
      EXPECT_EQ(fxcheck::glStateDifferences(r.framebuffer()), "");
      // The first held frame cannot have its mask yet: the mask is older.
      ASSERT_TRUE(r.setParam(kSync, kHold));
      ASSERT_TRUE(slideUntil(r, mover, [&] { return true; }));
      EXPECT_GT(noticePixels(), 100) << "first held frame";
      EXPECT_EQ(fxcheck::glStateDifferences(r.framebuffer()), "");
      // Once a frame read back while holding has its mask, the notice goes.
      ASSERT_TRUE(slideUntil(r, mover, [&] {
        EXPECT_EQ(fxcheck::glStateDifferences(r.framebuffer()), "");
        return noticePixels() == 0;
      }));
      const fxcheck::GLObjectCounts held = fxcheck::countLiveGLObjects();
      EXPECT_LE(held.textures - live.textures, 8);
      EXPECT_EQ(held.framebuffers - live.framebuffers, held.textures - live.textures);
      ASSERT_TRUE(r.setParam(kSync, kLive));
    }
  }
  // The held copies go with the instance's other GL objects.
  EXPECT_EQ(fxcheck::countLiveGLObjects(), empty);
}

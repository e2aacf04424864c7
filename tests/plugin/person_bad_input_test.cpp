// Hosts that hand the Person library odd frames while its analyser runs:
// degenerate and huge sizes, a texture whose used part is tiny, a size that
// changes every frame, values that are not numbers.
#include <GL/glew.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/frame_renderer.h"
#include "host/test_card.h"
#include "host/gl_checks.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

// The state hosts pass in and expect back (our own framebuffer bound).
void expectDefaultState(GLuint hostFbo, const std::string& when) {
  // Compared with the empty string, so any reported difference fails, tagged with the case named
  // in `when`.
  EXPECT_EQ(fxcheck::glStateDifferences(hostFbo), "") << when;
}

// Only the refusal test uses this count, and it loops over indices 0 to 7.
constexpr uint32_t kParamCount = 8;  // View, Tint, Background, Sync, Mix, Person, Edge Soft, Blur

// SetUp only loads the library; each test builds its own renderer and instance, so one test's
// sizes and parameters never carry into another.
class PersonBadInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.ok()) << host.error(); }
  PluginHost host{"ZunFxPerson"};
};

}  // namespace

// Picture and output sizes vary separately: single pixels, one-pixel strips, 8192 by 4 and 4 by
// 8192 outputs from a 64 by 36 picture, and a 3840 by 2160 output from 640 by 360.
TEST_F(PersonBadInput, DegenerateAndHugeFrames) {
  const struct {
    int picW, picH, outW, outH;
  } sizes[] = {{1, 1, 1, 1}, {1, 300, 1, 300}, {300, 1, 300, 1}, {2, 700, 2, 700},
               {64, 36, 8192, 4}, {64, 36, 4, 8192}, {640, 360, 3840, 2160}};
  for (auto s : sizes) {
    const std::string what = std::to_string(s.outW) + "x" + std::to_string(s.outH);
    SCOPED_TRACE(what);
    host::FrameRenderer r;
    host::RenderSettings rs;
    rs.width = s.outW;
    rs.height = s.outH;
    std::string err;
    ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(s.picW, s.picH), rs, err)) << err;
    // Four frames per size, with the GL state checked after each, so the frames that hand a
    // readback to the worker run as well as the first.
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(r.renderFrame());
      expectDefaultState(r.framebuffer(), what);
      glFinish();  // lets each readback finish, so frames are handed over
    }
  }
}

TEST_F(PersonBadInput, TinyUsedPartOfAHugeTexture) {
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(320, 180), {}, err)) << err;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Allocated without pixels: only the used width and height below differ between cases.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4096, 4096, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  // A 1 by 1 corner, a 3 by 2 corner and one full-width row of the 4096 by 4096 texture.
  for (auto used : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{4096u, 1u}}) {
    ffgl::TextureInfo info{used.first, used.second, 4096, 4096, tex};
    ffgl::TextureInfo* list[1] = {&info};
    // One input, drawn into the renderer's framebuffer; calling kProcessOpenGL directly passes the
    // used size to the plugin exactly as given.
    ffgl::ProcessRecord rec{1, list, r.framebuffer()};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(host.lib().callP(ffgl::kProcessOpenGL, &rec, r.instance()), ffgl::kSuccess);
      expectDefaultState(r.framebuffer(), "tiny used part");
      glFinish();
    }
  }
  glDeleteTextures(1, &tex);
}

TEST_F(PersonBadInput, FrameSizeChangingEveryFrame) {
  host::FrameRenderer r;
  host::RenderSettings rs;
  rs.width = rs.height = 640;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(320, 180), rs, err)) << err;
  // Across the square/landscape analysis switch, 1-pixel sides and back.
  const ffgl::Viewport sizes[] = {{0, 0, 640, 360}, {0, 0, 360, 640}, {0, 0, 1, 1},   {0, 0, 1, 480},
                                  {0, 0, 333, 256}, {0, 0, 640, 1},   {0, 0, 17, 5},  {0, 0, 640, 640}};
  // Over 150 frames the eight sizes come round more than 18 times; frame 8 is 640 by 360 again.
  int frame = 0;
  ASSERT_TRUE(testhost::renderLiveUntil(
      r,
      [&] {
        // Checked before the resize, so it covers the frame just drawn at the previous size.
        expectDefaultState(r.framebuffer(), "frame " + std::to_string(frame));
        const ffgl::Viewport& v = sizes[size_t(frame++) % std::size(sizes)];
        EXPECT_EQ(host.lib().callP(ffgl::kResize, &v, r.instance()), ffgl::kSuccess);
        return frame == 150;
      },
      600.0));
}

TEST_F(PersonBadInput, ValuesThatAreNotNumbersAreRefusedAndFramesGoOn) {
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), host::makeTestCard(160, 90), {}, err)) << err;
  // Both signs of NaN and of infinity.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (uint32_t i = 0; i < kParamCount; ++i) {
    // Read before any bad write, so each refusal must leave the value exactly as it was.
    const float before = host.lib().getFloat(r.instance(), i);
    for (float v : bad) {
      EXPECT_EQ(host.lib().setFloat(r.instance(), i, v), ffgl::kFail) << "parameter " << i;
      EXPECT_EQ(host.lib().getFloat(r.instance(), i), before) << "parameter " << i;
    }
  }
  // Ten more frames show the instance still renders after refusing every bad value.
  ASSERT_TRUE(testhost::renderLive(r, 10));
  expectDefaultState(r.framebuffer(), "after refused values");
}

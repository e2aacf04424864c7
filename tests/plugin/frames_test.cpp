// Frames through plugMain on the real plugin: bypass copies, refused frames,
// the GL state left for the host, and instance cycles that leak nothing.
#include <GL/glew.h>
#include <malloc.h>

#include <algorithm>

#include "host/frame_renderer.h"
#include "host/test_card.h"
#include "host/gl_checks.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

namespace {

// The state hosts pass in and expect back (our own framebuffer bound).
void expectDefaultState(GLuint hostFbo, const char* when) {
  EXPECT_EQ(fxcheck::glStateDifferences(hostFbo), "") << when;
}

class Frames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.ok()) << host.error(); }
  PluginHost host{"ZunFxPhoneLcd"};
};

}  // namespace

TEST_F(Frames, MixedOutFramesCopyTheInputExactly) {
  fx::Image card = host::makeTestCard(160, 90);
  for (bool pad : {false, true}) {
    for (float mix : {0.0f, 0.002f}) {
      host::FrameRenderer r;
      std::string err;
      host::RenderSettings s;
      s.pad = pad;
      ASSERT_TRUE(r.init(host.lib(), card, s, err)) << err;
      ASSERT_TRUE(r.setParam(8, mix));
      ASSERT_TRUE(r.renderFrame());
      EXPECT_EQ(r.readPremultiplied(), host::premultiplyFlipped(card, card.width)) << "pad " << pad << " mix " << mix;
    }
  }
}

TEST_F(Frames, RenderedFramesDifferFromACopy) {
  fx::Image card = host::makeTestCard(160, 90);
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), card, {}, err)) << err;
  ASSERT_TRUE(r.setParam(8, 0.0021f));
  ASSERT_TRUE(r.renderFrame());
  EXPECT_NE(r.readPremultiplied(), host::premultiplyFlipped(card, card.width));
}

TEST_F(Frames, GLStateIsTheHostsAfterInitialisationAndEveryFrame) {
  fx::Image card = host::makeTestCard(96, 54);
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), card, {}, err)) << err;
  expectDefaultState(r.framebuffer(), "after instantiation");
  const struct {
    uint32_t index;
    float value;
  } settings[] = {{7, 1.0f}, {7, 0.0f}, {8, 0.0f}, {8, 0.5f}, {2, 1.0f}, {4, 4.0f}, {7, 1.0f}};
  for (auto s : settings) {
    ASSERT_TRUE(r.setParam(s.index, s.value));
    ASSERT_TRUE(r.renderFrame());
    expectDefaultState(r.framebuffer(), ("after a frame with " + std::to_string(s.index) + " = " +
                                         std::to_string(s.value)).c_str());
  }
}

TEST_F(Frames, RefusedFramesLeaveTheFramebufferAlone) {
  fx::Image card = host::makeTestCard(64, 36);
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(host.lib(), card, {}, err)) << err;
  glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer());
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  std::vector<uint8_t> before = r.readPremultiplied();
  ffgl::TextureInfo noName{64, 36, 64, 36, 0}, noWidth{64, 36, 0, 36, r.inputTexture()};
  ffgl::TextureInfo* a[1] = {&noName};
  ffgl::TextureInfo* b[1] = {&noWidth};
  ffgl::ProcessRecord recs[] = {{1, a, r.framebuffer()}, {1, b, r.framebuffer()}, {0, a, r.framebuffer()}};
  for (auto& rec : recs) EXPECT_EQ(host.lib().callP(ffgl::kProcessOpenGL, &rec, r.instance()), ffgl::kFail);
  // Viewports of no size, and beyond what the context can draw (some drivers
  // crash rather than fail on those).
  GLint dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  const uint32_t beyond = uint32_t(std::max(dims[0], dims[1])) + 1;
  const ffgl::Viewport refused[] = {{0, 0, 0, 0}, {0, 0, 1, 0xFFFFFFFFu}, {0, 0, beyond, 36}, {0, 0, 64, beyond}};
  for (const ffgl::Viewport& vp : refused) {
    ASSERT_EQ(host.lib().callP(ffgl::kResize, &vp, r.instance()), ffgl::kSuccess);
    // The host clears its output before every frame; a refused frame leaves
    // it as cleared.
    EXPECT_FALSE(r.renderFrame()) << vp.width << "x" << vp.height;
    EXPECT_EQ(r.readPremultiplied(), std::vector<uint8_t>(before.size(), 0)) << vp.width << "x" << vp.height;
    expectDefaultState(r.framebuffer(), "after a refused frame");
  }
  const ffgl::Viewport back{0, 0, 64, 36};
  ASSERT_EQ(host.lib().callP(ffgl::kResize, &back, r.instance()), ffgl::kSuccess);
  EXPECT_TRUE(r.renderFrame());
}

TEST_F(Frames, InstanceCyclesLeakNoGLObjectAndNoMemory) {
  fx::Image card = host::makeTestCard(64, 36);
  auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::string err;
      void* inst = host.lib().instantiate(64, 36, err);
      ASSERT_NE(inst, nullptr) << err;
      GLuint tex = 0;
      glGenTextures(1, &tex);
      glBindTexture(GL_TEXTURE_2D, tex);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      ffgl::TextureInfo ti{64, 36, 64, 36, tex};
      ffgl::TextureInfo* list[1] = {&ti};
      ffgl::ProcessRecord rec{1, list, 0};
      EXPECT_EQ(host.lib().callP(ffgl::kProcessOpenGL, &rec, inst), ffgl::kSuccess);
      EXPECT_EQ(host.lib().deinstantiate(inst), ffgl::kSuccess);
      glDeleteTextures(1, &tex);
    }
  };
  cycle(20);  // warm up driver caches and the allocator
  glFinish();
  fxcheck::GLObjectCounts liveBefore = fxcheck::countLiveGLObjects();
  size_t heapBefore = mallinfo2().uordblks;
  cycle(300);
  glFinish();
  EXPECT_EQ(fxcheck::describe(fxcheck::countLiveGLObjects()), fxcheck::describe(liveBefore));
  size_t heapAfter = mallinfo2().uordblks;
  // A leak of even one small allocation per cycle would add 300 of them;
  // allow slack for the driver's own caches.
  EXPECT_LT(heapAfter, heapBefore + 256 * 1024) << heapBefore << " -> " << heapAfter;
}

// The fuzz targets count only the names handed out since an input began: an
// object made after the marks must be seen, one made before must not.
TEST_F(Frames, CountingFromNameMarksSeesExactlyTheObjectsMadeSince) {
  GLuint older = 0;
  glGenTextures(1, &older);
  glBindTexture(GL_TEXTURE_2D, older);
  glBindTexture(GL_TEXTURE_2D, 0);
  const fxcheck::GLNameMarks marks = fxcheck::nextGLNames();
  EXPECT_EQ(fxcheck::countLiveGLObjects(marks).total(), 0);
  GLuint tex = 0, buf = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenBuffers(1, &buf);
  glBindBuffer(GL_ARRAY_BUFFER, buf);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLuint program = glCreateProgram();
  const fxcheck::GLObjectCounts since = fxcheck::countLiveGLObjects(marks);
  EXPECT_EQ(fxcheck::describe(since), fxcheck::describe({1, 0, 0, 1, 1, 0}));
  EXPECT_GT(fxcheck::countLiveGLObjects().textures, since.textures);  // the older one counts from the start
  glDeleteProgram(program);
  glDeleteBuffers(1, &buf);
  glDeleteTextures(1, &tex);
  glDeleteTextures(1, &older);
  EXPECT_EQ(fxcheck::countLiveGLObjects(marks).total(), 0);
}

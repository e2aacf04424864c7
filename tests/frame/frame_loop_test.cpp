// FxPlugin's GL life cycle and frames, with a recording effect: what the
// effect receives, when it is reset, which frames are refused.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/headless_gl.h"
#include "plugin/fx_plugin.h"
#include "fx/log.h"
#include "tests/fixtures/probe_effect.h"

namespace {

// Every log line from the plugin is collected here through capture; SetUp clears it, so each test
// sees only its own lines.
std::vector<std::string> lines;
void capture(char* line) { lines.emplace_back(line); }

class FrameLoop : public ::testing::Test {
 protected:
  // The headless context must exist before any GL call below; the probe's record is reset so that
  // frame, reset and deinit counts from earlier tests do not carry over.
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(gl.create(err)) << err;
    SetLogCallback(&capture);
    probe::record() = probe::Record{};
    lines.clear();
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Only 640 x 360 of this 1024 x 512 texture is used, so the effect should see maxU = 640/1024
    // = 0.625 and maxV = 360/512 = 0.703125.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // The 64 x 36 target matches vp and is the colour attachment of fbo, which each frame passes
    // as the host framebuffer.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // The third and fourth fields are the allocated size, and a zero in either one makes the frame
    // refused (see RefusedFramesDrawNothing).
    texInfo = {640, 360, 1024, 512, tex};
    record = {1, list, fbo};
  }
  // Detaches capture, so no later log line is written into lines.
  void TearDown() override { SetLogCallback(nullptr); }

  uint32_t frame() { return plugin.ProcessOpenGL(&record); }

  host::HeadlessGL gl;
  GLuint tex = 0, target = 0, fbo = 0;
  ffgl::TextureInfo texInfo{};
  ffgl::TextureInfo* list[1] = {&texInfo};
  ffgl::ProcessRecord record{};
  ffgl::Viewport vp{0, 0, 64, 36};
  FxPlugin plugin;
};

}  // namespace

TEST_F(FrameLoop, WhatTheEffectReceives) {
  // The mix is set after InitGL; the probe still receives 0.75 and not the value set before it.
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  plugin.SetBeatInfo(128.0f, 0.5f);
  ASSERT_EQ(plugin.SetFloatParameter(0, 0.3f), ffgl::kSuccess);
  ASSERT_EQ(plugin.SetFloatParameter(1, 0.75f), ffgl::kSuccess);  // Mix
  ASSERT_EQ(frame(), ffgl::kSuccess);
  ASSERT_EQ(frame(), ffgl::kSuccess);
  const auto& f = probe::record().frames;
  ASSERT_EQ(f.size(), 2u);
  // FrameClock's first reading gives time 0 and a 1/60 s step.
  EXPECT_EQ(f[0].time, 0.0);
  EXPECT_DOUBLE_EQ(f[0].deltaTime, 1.0 / 60.0);
  EXPECT_EQ(f[0].frameIndex, 0);
  EXPECT_EQ(f[1].frameIndex, 1);
  EXPECT_GE(f[1].time, 0.0);
  EXPECT_EQ(f[0].width, 64);
  EXPECT_EQ(f[0].height, 36);
  EXPECT_EQ(f[0].maxU, 640.0f / 1024.0f);
  EXPECT_EQ(f[0].maxV, 360.0f / 512.0f);
  EXPECT_EQ(f[0].inputTexture, tex);
  EXPECT_EQ(f[0].hostFramebuffer, fbo);
  EXPECT_EQ(f[0].bpm, 128.0f);
  EXPECT_EQ(f[0].barPhase, 0.5f);
  EXPECT_EQ(f[0].mix, 0.75f);
  EXPECT_FALSE(f[0].personMode);
  EXPECT_NE(f[0].maskTexture, 0u);
  EXPECT_EQ(probe::record().params0[0], 0.3f);
  ASSERT_NE(f[0].subject, nullptr);
  EXPECT_FALSE(f[0].subject->hasPerson);
  EXPECT_EQ(f[0].subject->personBox[3], 0.9f);
  EXPECT_EQ(probe::record().resets, 0);
}

TEST_F(FrameLoop, BypassSkipsTheEffectAndTheNextRenderedFrameResetsItOnce) {
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  const struct {
    float mix;
    int rendered, resets;
  } steps[] = {{1.0f, 1, 0}, {0.002f, 1, 0}, {0.0f, 1, 0}, {0.0021f, 2, 1}, {1.0f, 3, 1}, {0.001f, 3, 1}, {0.5f, 4, 2}};
  for (auto s : steps) {
    ASSERT_EQ(plugin.SetFloatParameter(1, s.mix), ffgl::kSuccess);
    EXPECT_EQ(frame(), ffgl::kSuccess) << s.mix;
    EXPECT_EQ(int(probe::record().frames.size()), s.rendered) << s.mix;
    EXPECT_EQ(probe::record().resets, s.resets) << s.mix;
  }
  // Frame indices count bypassed frames too.
  EXPECT_EQ(probe::record().frames.back().frameIndex, 6);
}

TEST_F(FrameLoop, RefusedFramesDrawNothing) {
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  ffgl::TextureInfo noName{640, 360, 1024, 512, 0}, noWidth{640, 360, 0, 512, tex}, noHeight{640, 360, 1024, 0, tex};
  ffgl::TextureInfo* nullEntry[1] = {nullptr};
  ffgl::TextureInfo* withNoName[1] = {&noName};
  ffgl::TextureInfo* withNoWidth[1] = {&noWidth};
  ffgl::TextureInfo* withNoHeight[1] = {&noHeight};
  // The cases are, in order: no inputs, a null list, a null entry, texture name 0, allocated width
  // 0 and allocated height 0.
  const ffgl::ProcessRecord bad[] = {
      {0, list, fbo}, {1, nullptr, fbo}, {1, nullEntry, fbo}, {1, withNoName, fbo}, {1, withNoWidth, fbo},
      {1, withNoHeight, fbo},
  };
  for (const auto& r : bad) EXPECT_EQ(plugin.ProcessOpenGL(&r), ffgl::kFail);
  EXPECT_EQ(plugin.ProcessOpenGL(nullptr), ffgl::kFail);
  ffgl::Viewport zero{0, 0, 0, 36};
  ASSERT_EQ(plugin.Resize(&zero), ffgl::kSuccess);
  // A viewport of zero width is accepted by Resize, but the frame drawn with it is refused.
  EXPECT_EQ(frame(), ffgl::kFail);
  EXPECT_TRUE(probe::record().frames.empty());
  ASSERT_EQ(plugin.Resize(&vp), ffgl::kSuccess);
  EXPECT_EQ(frame(), ffgl::kSuccess);
  ASSERT_EQ(probe::record().frames.size(), 1u);
  // The refused zero-size frame still read the clock: this is not a first frame.
  EXPECT_NE(probe::record().frames[0].deltaTime, 1.0 / 60.0);
  EXPECT_EQ(probe::record().frames[0].frameIndex, 0);  // refused frames are not counted
  EXPECT_TRUE(lines.empty());                           // and nothing is logged
}

TEST_F(FrameLoop, FramesAreRefusedOutsideGLReady) {
  EXPECT_EQ(frame(), ffgl::kFail);
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  EXPECT_EQ(frame(), ffgl::kSuccess);
  // After DeInitGL, frames are refused until the next InitGL.
  plugin.DeInitGL();
  EXPECT_EQ(frame(), ffgl::kFail);
}

TEST_F(FrameLoop, FrameIndexAndClockSurviveGLRelease) {
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  ASSERT_EQ(frame(), ffgl::kSuccess);
  ASSERT_EQ(frame(), ffgl::kSuccess);
  plugin.DeInitGL();
  EXPECT_EQ(probe::record().deinits, 1);
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  ASSERT_EQ(frame(), ffgl::kSuccess);
  const auto& f = probe::record().frames;
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].frameIndex, 2);
  // The frame index and the clock go on across DeInitGL and InitGL, so frames 0 and 1 lead to
  // index 2 and the step is not a first frame's.
  EXPECT_NE(f[2].deltaTime, 1.0 / 60.0);  // not a first frame again
  plugin.DeInitGL();
  plugin.DeInitGL();  // a second release is harmless
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameLoop, PauseRestartsEffectTime) {
  ASSERT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  ASSERT_EQ(frame(), ffgl::kSuccess);
  // A 300 ms gap is longer than 0.25 s, so the step is capped at 0.25 while time still advances by
  // at least 0.3.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(frame(), ffgl::kSuccess);
  // A gap of more than 1 s counts as a pause: time starts again at 0, and the step stays at the
  // 0.25 cap.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(frame(), ffgl::kSuccess);
  const auto& f = probe::record().frames;
  EXPECT_GE(f[1].time, 0.3);
  EXPECT_GE(f[1].deltaTime, 0.25);
  EXPECT_EQ(f[2].time, 0.0);
  EXPECT_EQ(f[2].deltaTime, 0.25);
}

TEST_F(FrameLoop, FailedGLInitialisationLogsOneLine) {
  probe::record().failInit = true;
  // A failing effect init makes InitGL fail, logs exactly one line and leaves frames refused; a
  // later InitGL with the failure cleared works normally.
  EXPECT_EQ(plugin.InitGL(&vp), ffgl::kFail);
  EXPECT_EQ(lines, (std::vector<std::string>{"Probe: GL init failed"}));
  EXPECT_EQ(frame(), ffgl::kFail);
  plugin.DeInitGL();
  probe::record().failInit = false;
  EXPECT_EQ(plugin.InitGL(&vp), ffgl::kSuccess);
  EXPECT_EQ(frame(), ffgl::kSuccess);
}

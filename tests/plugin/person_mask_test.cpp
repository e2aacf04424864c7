// The mask the Person library took over from its worker is exactly what the
// segmentation stage gives for the image the library handed over.
//
// Seam: the host shares the plugin's GL context, so the test reads the
// analyser's downscaled image (its 256x256 RGBA8 target; the image a readback
// hands over is that target's pixels) and its network mask texture (256x256
// R8) straight from the context, and runs the stage itself on the image.
// A still picture gives the same downscale and the same network output on
// every analysed frame, so the temporal smoothing inside the worker changes
// nothing and the mask of any taken-over result must equal one stage run.
#include <GL/glew.h>

#include <cstdlib>
#include <vector>

#include "host/frame_renderer.h"
#include "host/gl_lookup.h"
#include "subject/analysis_stage.h"
#include "tests/support/live_frames.h"
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

TEST(PersonMask, TakenOverMaskEqualsTheStageOnTheHandedOverImage) {
  fx::Image photo;
  LOAD_TEST_PHOTO_OR_SKIP("astronaut.png", photo);  // square: analysed at 256 x 256
  PluginHost h("ZunFxPerson");
  ASSERT_TRUE(h.ok()) << h.error();
  host::FrameRenderer r;
  std::string err;
  ASSERT_TRUE(r.init(h.lib(), photo, {}, err)) << err;
  ASSERT_TRUE(r.setParam(0, 2.0f));  // Mask view: the person shows once a result is in
  ASSERT_TRUE(testhost::renderLiveUntil(r, [&] {
    std::vector<uint8_t> px = r.readPremultiplied();
    for (size_t i = 0; i < px.size(); i += 4)
      if (px[i] >= 250) return true;
    return false;
  }));
  ASSERT_TRUE(testhost::renderLive(r, 30));
  glFinish();

  const GLuint analysis = host::findTexture(256, 256, GL_RGBA8);
  const GLuint netMask = host::findTexture(256, 256, GL_R8);
  ASSERT_NE(analysis, 0u);
  ASSERT_NE(netMask, 0u);
  const std::vector<uint8_t> image = host::readTexture(analysis, 256, 256, GL_RGBA);
  const std::vector<uint8_t> taken = host::readTexture(netMask, 256, 256, GL_RED);

  std::unique_ptr<fx::AnalysisStage> stage = fx::makePersonAnalysis();
  fx::AnalysisFrame frame;
  frame.pixels = image.data();
  frame.width = 256;
  frame.height = 256;
  fx::SubjectResult result;
  std::vector<uint8_t> mask;
  stage->analyse(frame, result, mask);
  EXPECT_TRUE(result.hasPerson);
  ASSERT_EQ(mask.size(), taken.size());
  size_t differing = 0;
  for (size_t i = 0; i < mask.size(); ++i) differing += mask[i] != taken[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u) << "of " << mask.size() << " mask bytes";
}

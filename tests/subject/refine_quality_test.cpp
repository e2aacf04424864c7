// The refined mask against the single-pass joint bilateral upsampling it
// replaced (kept below as the reference), on the project's photographs with
// the real networks' masks and on a mask with an edge at almost every pixel:
// within 2/255 on at least 99.5 % of the pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fx/program.h"
#include "fx/render_target.h"
#include "fx/shaders.h"
#include "media/fit.h"
#include "subject/analysis_stage.h"
#include "subject/subject.h"
#include "tests/subject/subject_rig.h"
#include "tests/support/require_picture.h"

namespace fxtest {
namespace {

using fx::Subject;
using RefineQuality = GLTest;

// One pass over the mask: for each pixel the 4 x 4 network cells around it,
// each weighed by distance and by the picture's colour difference between
// the pixel and the cell centre (16 mask and 17 picture reads a pixel).
const char* const kReferenceRefineBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
uniform float uSoft;
void main() {
  vec3 g = texture(uIn, vUV * uMax).rgb;
  vec2 mp = vUV * uMaskSize - 0.5;
  vec2 base = floor(mp);
  float acc = 0.0;
  float wsum = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      vec2 cell = base + vec2(float(i), float(j));
      vec2 c = (cell + 0.5) / uMaskSize;
      float m = texture(uMask, c).r;
      vec3 gc = texture(uIn, clamp(c, 0.0, 1.0) * uMax).rgb;
      vec2 d = cell - mp;
      float ws = exp(-dot(d, d) * 0.78);
      vec3 dg = g - gc;
      float wr = exp(-dot(dg, dg) * 40.0);
      float w = ws * (wr + 0.02);
      acc += m * w;
      wsum += w;
    }
  }
  float m = acc / max(wsum, 1e-5);
  float s = 0.03 + 0.45 * uSoft;
  fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

// The network mask of the first frame analysed, published for every frame,
// so that the mask the analyser shows is known exactly.
struct FirstMask {
  std::mutex m;
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0;
  fx::SubjectResult result;
  int published = 0;
};

class FirstMaskStage : public fx::AnalysisStage {
 public:
  FirstMaskStage(std::unique_ptr<fx::AnalysisStage> inner, FirstMask& first)
      : inner_(std::move(inner)), first_(first) {}

  void analyse(const fx::AnalysisFrame& frame, fx::SubjectResult& result, std::vector<uint8_t>& mask) override {
    std::lock_guard<std::mutex> lock(first_.m);
    if (first_.bytes.empty()) {
      inner_->analyse(frame, first_.result, first_.bytes);
      first_.width = frame.width;
      first_.height = frame.height;
    }
    result = first_.result;
    mask = first_.bytes;
  }
  void published() override {
    std::lock_guard<std::mutex> lock(first_.m);
    ++first_.published;
  }

 private:
  std::unique_ptr<fx::AnalysisStage> inner_;
  FirstMask& first_;
};

// While alive, depth buffers get no storage: the mask's framebuffer is then
// incomplete with one, and the refinement has to go without.
struct NoDepthStorage {
  static void GLAPIENTRY none(GLenum, GLenum, GLsizei, GLsizei) {}
  PFNGLRENDERBUFFERSTORAGEPROC real = __glewRenderbufferStorage;
  NoDepthStorage() { __glewRenderbufferStorage = none; }
  ~NoDepthStorage() { __glewRenderbufferStorage = real; }
  NoDepthStorage(const NoDepthStorage&) = delete;
  NoDepthStorage& operator=(const NoDepthStorage&) = delete;
};

// The picture as an RGBA8 texture in GL row order (premultiplied; the
// photographs are opaque).
GLuint pictureTexture(const fx::Image& picture) {
  std::vector<uint8_t> rows(picture.rgba.size());
  const size_t stride = size_t(picture.width) * 4;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* src = picture.pixel(0, picture.height - 1 - y);
    uint8_t* dst = &rows[size_t(y) * stride];
    for (size_t i = 0; i < stride; i += 4) {
      const unsigned a = src[i + 3];
      for (int c = 0; c < 3; ++c) dst[i + c] = uint8_t((src[i + c] * a + 127) / 255);
      dst[i + 3] = uint8_t(a);
    }
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// The reference refinement of `cells` (width x height network mask, bottom
// row first) over `input` into a mask of the given size.
std::vector<uint8_t> referenceMask(GLuint vao, GLuint input, const std::vector<uint8_t>& cells, int32_t cellsW,
                                   int32_t cellsH, int32_t maskW, int32_t maskH, float soft) {
  fx::Program program;
  EXPECT_TRUE(program.build(fx::kFullscreenVertex, fx::passFragmentSource(kReferenceRefineBody).c_str(), "reference"));
  fx::Texture net;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  EXPECT_TRUE(net.create(cellsW, cellsH, GL_R8, true, false, cells.data()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  fx::RenderTarget target;
  EXPECT_TRUE(target.create(maskW, maskH, GL_R8, true, false));
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, maskW, maskH);
  glUseProgram(program.id());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, net.name);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, input);
  glUniform1i(program.uniform("uMask"), 0);
  glUniform1i(program.uniform("uIn"), 1);
  glUniform2f(program.uniform("uMax"), 1.0f, 1.0f);
  glUniform2f(program.uniform("uMaskSize"), float(cellsW), float(cellsH));
  glUniform1f(program.uniform("uSoft"), soft);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  int w = 0, h = 0;
  std::vector<uint8_t> out = readMask(target.texture.name, w, h);
  target.release();
  net.release();
  program.release();
  return out;
}

struct Agreement {
  size_t pixels = 0, beyond = 0, partial = 0, person = 0;
  // The band along the frame's sides whose pixels read cells outside the
  // frame: a few pixels of a large mask, so it is held to the bound apart.
  size_t sidePixels = 0, sideBeyond = 0;
  int worst = 0;
};

Agreement compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int w, int h, int cellsW,
                  int cellsH) {
  Agreement a;
  a.pixels = want.size();
  const int bandX = (2 * w + cellsW - 1) / cellsW + 1, bandY = (2 * h + cellsH - 1) / cellsH + 1;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    const int x = int(i % size_t(w)), y = int(i / size_t(w));
    const bool side = x < bandX || x >= w - bandX || y < bandY || y >= h - bandY;
    const int d = std::abs(int(got[i]) - int(want[i]));
    if (d > 2) ++a.beyond;
    if (side) ++a.sidePixels;
    if (side && d > 2) ++a.sideBeyond;
    if (d > a.worst) a.worst = d;
    if (want[i] > 0 && want[i] < 255) ++a.partial;
    if (want[i] > 127) ++a.person;
  }
  return a;
}

// Runs the analyser over `picture` (shown as a width x height frame) until
// its first result is taken over, then compares its mask with the
// reference made from the network mask it shows.
void expectLikeReference(const fx::Image& picture, const std::string& name, float soft, fx::AnalysisProvider provider,
                         const std::function<bool()>& published, const std::function<std::vector<uint8_t>()>& cells) {
  Rig rig(std::move(provider), picture.width, picture.height);
  glDeleteTextures(1, &rig.input);
  rig.input = pictureTexture(picture);
  ASSERT_TRUE(rig.framesUntil(published)) << name;
  rig.frame(Subject::kAIPerson, 0.04, false, soft);  // takes the result over
  int w = 0, h = 0;
  const std::vector<uint8_t> got = readMask(rig.subject.maskTexture(), w, h);
  int32_t mw = 0, mh = 0;
  fx::subjectMaskSize(picture.width, picture.height, mw, mh);
  ASSERT_EQ(w, mw) << name;
  ASSERT_EQ(h, mh) << name;
  const int32_t cellsH = float(picture.width) / float(picture.height) < 1.3f ? 256 : 144;
  const std::vector<uint8_t> net = cells();
  ASSERT_EQ(net.size(), size_t(256) * size_t(cellsH)) << name;
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  const std::vector<uint8_t> want = referenceMask(vao, rig.input, net, 256, cellsH, mw, mh, soft);
  glDeleteVertexArrays(1, &vao);
  const Agreement a = compare(got, want, mw, mh, 256, cellsH);
  std::printf(
      "%s, soft %.2f: %zu of %zu pixels beyond 2/255 (%.3f %%; along the sides %zu of %zu), worst %d/255; "
      "mask %.1f %% person, %.1f %% partial\n",
      name.c_str(), double(soft), a.beyond, a.pixels, 100.0 * double(a.beyond) / double(a.pixels), a.sideBeyond,
      a.sidePixels, a.worst,
      100.0 * double(a.person) / double(a.pixels), 100.0 * double(a.partial) / double(a.pixels));
  EXPECT_LE(double(a.beyond), 0.005 * double(a.pixels)) << name << ", soft " << soft;
  EXPECT_LE(double(a.sideBeyond), 0.005 * double(a.sidePixels)) << name << ", soft " << soft << ", along the sides";
  // Person and background both present, or the comparison proves little.
  EXPECT_GT(a.person, a.pixels / 50) << name << ": hardly any person in the mask";
  EXPECT_LT(a.person, a.pixels - a.pixels / 50) << name << ": hardly any background in the mask";
}

// The photographs with people in them (the networks take the cat and the
// cup for people too), at their own size and stretched to the largest masks
// there are, 1280 x 720 and 720 x 1280.
TEST_F(RefineQuality, PhotographsWithTheNetworksMask) {
  struct Case {
    const char* photo;
    int width, height;  // 0: the photograph's own size
    float soft;
  } const cases[] = {
      {"messi5.jpg", 0, 0, 0.25f},    {"messi5.jpg", 1280, 720, 0.25f},  {"astronaut.png", 0, 0, 0.25f},
      {"astronaut.png", 0, 0, 0.0f},  {"astronaut.png", 0, 0, 1.0f},     {"astronaut.png", 720, 1280, 0.25f},
      {"chelsea.png", 0, 0, 0.25f},   {"coffee.png", 1280, 720, 0.5f},
  };
  // (The networks find no one in basketball1.png: its mask has no edge.)
  for (const Case& c : cases) {
    REQUIRE_PICTURE(photo, c.photo);
    const fx::Image frame = c.width > 0 ? fx::fitPicture(photo, c.width, c.height, fx::Fit::Stretch) : photo;
    FirstMask first;
    fx::AnalysisProvider provider;
    provider.makeStage = [&first]() -> std::unique_ptr<fx::AnalysisStage> {
      return std::make_unique<FirstMaskStage>(fx::makePersonAnalysis(), first);
    };
    const std::string name = std::string(c.photo) + " at " + std::to_string(frame.width) + "x" +
                             std::to_string(frame.height);
    expectLikeReference(
        frame, name, c.soft, std::move(provider),
        [&] {
          std::lock_guard<std::mutex> lock(first.m);
          return first.published >= 1;
        },
        [&] {
          std::lock_guard<std::mutex> lock(first.m);
          return first.bytes;
        });
  }
}

// Blocks of 3 x 3 cells, alternately 0 and 1, over a photograph: an edge
// around nearly every pixel, along the frame's sides too, where the cells
// read outside the frame repeat its edge. Also where the mask can have no
// depth buffer, so that the refine pass covers every pixel.
TEST_F(RefineQuality, CheckeredMaskOverAPhotograph) {
  REQUIRE_PICTURE(photo, "coffee.png");
  struct Case {
    int width, height;
    bool depth;
  } const cases[] = {{400, 400, true}, {640, 360, true}, {1280, 720, true}, {200, 120, true}, {640, 360, false}};
  for (const Case& c : cases) {
    std::unique_ptr<NoDepthStorage> noDepth;
    if (!c.depth) noDepth = std::make_unique<NoDepthStorage>();
    const fx::Image frame = fx::fitPicture(photo, c.width, c.height, fx::Fit::Stretch);
    StageControl control;
    control.maskAt = [](int x, int y, int, int) { return uint8_t(((x / 3 + y / 3) & 1) != 0 ? 255 : 0); };
    const int32_t cellsH = float(c.width) / float(c.height) < 1.3f ? 256 : 144;
    std::vector<uint8_t> cells(size_t(256) * size_t(cellsH));
    for (int y = 0; y < cellsH; ++y)
      for (int x = 0; x < 256; ++x) cells[size_t(y) * 256 + size_t(x)] = control.maskAt(x, y, 256, cellsH);
    expectLikeReference(
        frame,
        "checkered mask at " + std::to_string(c.width) + "x" + std::to_string(c.height) +
            (c.depth ? "" : " without depth buffer"),
        0.25f,
        testProvider(control),
        [&] {
          std::lock_guard<std::mutex> lock(control.m);
          return control.framesPublished >= 1;
        },
        [&] { return cells; });
  }
}

}  // namespace
}  // namespace fxtest

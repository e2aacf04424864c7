// Mask figures, measured through plugMain at 30 frames per second of wall
// clock (the analysis runs beside the frames, as in a live host), so they
// vary a little from run to run.
#include "bench/mask_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/frame_pacer.h"
#include "host/frame_renderer.h"
#include "media/clip_reader.h"
#include "media/image_io.h"

namespace bench {

namespace {

// Values written to the View and Person parameters. kFps sets the wall-clock pace of every
// rendering loop in this file.
constexpr float kMaskView = 2.0f, kBlurView = 3.0f, kAIPerson = 1.0f;
constexpr double kFps = 30.0;

// Returns -1 when the plugin has no parameter of that name; benchMaskFigures checks this before
// any use.
int paramIndex(const std::vector<host::ParamInfo>& params, const char* name) {
  for (const host::ParamInfo& p : params)
    if (p.name == name) return int(p.index);
  return -1;
}

// The red channel of the output, bottom row first.
std::vector<uint8_t> shownMask(const host::FrameRenderer& r) {
  // The read-back has 4 bytes per pixel, and only byte 0 of each is kept, so m has one byte per
  // pixel in the read-back's row order.
  const std::vector<uint8_t> px = r.readPremultiplied();
  std::vector<uint8_t> m(px.size() / 4);
  for (size_t i = 0; i < m.size(); ++i) m[i] = px[i * 4];
  return m;
}

bool renderFor(host::FrameRenderer& r, double seconds) {
  host::FramePacer pacer(kFps);
  // The frame count truncates: 0.2 s gives 6 frames and 3.0 s gives 90.
  for (int i = 0; i < int(seconds * kFps); ++i) {
    pacer.waitForNextFrame();
    if (!r.renderFrame()) return false;
  }
  return true;
}

// Frames at a live pace until the shown mask has a person in it (the first
// result), then `settle` seconds more.
bool waitForPerson(host::FrameRenderer& r, double settle) {
  host::FramePacer pacer(kFps);
  // Gives up with false after 240 s of paced frames (7200). A single pixel at 250 or above counts
  // as a person found.
  for (int i = 0; i < int(240 * kFps); ++i) {
    pacer.waitForNextFrame();
    if (!r.renderFrame()) return false;
    const std::vector<uint8_t> m = shownMask(r);
    if (std::any_of(m.begin(), m.end(), [](uint8_t v) { return v >= 250; })) return renderFor(r, settle);
  }
  return false;
}

// Frame-to-frame change of the shown mask over the pixels that count.
struct Steadiness {
  double change = 0;  // sum of |m1 - m0| (0..1)
  double crossed = 0;  // pixels whose mask crossed 0.5
  double pixels = 0;
  // A null counts takes every pixel; otherwise counts, m0 and m1 must share one index per pixel.
  void add(const std::vector<uint8_t>& m0, const std::vector<uint8_t>& m1, const std::vector<bool>* counts) {
    for (size_t i = 0; i < m0.size(); ++i) {
      if (counts && !(*counts)[i]) continue;
      change += std::abs(int(m1[i]) - int(m0[i])) / 255.0;
      // 128 of 255 stands for the 0.5 threshold.
      crossed += (m0[i] >= 128) != (m1[i] >= 128) ? 1.0 : 0.0;
      pixels += 1.0;
    }
  }
  void print(const char* what, int frames) const {
    // Prints the per-pixel mean change and the percentage crossed; with no counted pixels both
    // print 0.
    std::printf("%-44s %7d %14.5f %14.4f %%\n", what, frames, pixels > 0 ? change / pixels : 0.0,
                pixels > 0 ? 100.0 * crossed / pixels : 0.0);
  }
};

// Which pixels of the binary mask `k` (w x h) lie within `reach` pixels of a
// pixel of the other value (a square window, by separable min and max).
std::vector<bool> edgeBand(const std::vector<uint8_t>& k, int w, int h, int reach) {
  std::vector<uint8_t> lo(k.size()), hi(k.size()), lo2(k.size()), hi2(k.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t a = 255, b = 0;
      // The window is clipped at the image's borders, so edge pixels see a narrower window.
      for (int d = std::max(0, x - reach); d <= std::min(w - 1, x + reach); ++d) {
        a = std::min(a, k[size_t(y) * size_t(w) + size_t(d)]);
        b = std::max(b, k[size_t(y) * size_t(w) + size_t(d)]);
      }
      lo[size_t(y) * size_t(w) + size_t(x)] = a;
      hi[size_t(y) * size_t(w) + size_t(x)] = b;
    }
  std::vector<bool> band(k.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t a = 255, b = 0;
      for (int d = std::max(0, y - reach); d <= std::min(h - 1, y + reach); ++d) {
        a = std::min(a, lo[size_t(d) * size_t(w) + size_t(x)]);
        b = std::max(b, hi[size_t(d) * size_t(w) + size_t(x)]);
      }
      // The minimum and maximum over the (2·reach+1)-square differ only where both values occur:
      // with reach 8 that is a 17x17 window.
      band[size_t(y) * size_t(w) + size_t(x)] = a != b;
    }
  return band;
}

// A Gaussian blur over every pixel alike (straight RGB 0..1 out), edges clamped.
std::vector<float> plainBlur(const std::vector<uint8_t>& px, int w, int h, float sigma) {
  // The kernel reaches 3 sigma and g holds its half from the centre. sum counts the side taps
  // twice, so the weights add up to 1: sigma 2 gives reach 6 and 13 taps.
  const int reach = int(std::ceil(3.0f * sigma));
  std::vector<float> g(size_t(reach) + 1);
  float sum = 0.0f;
  for (int k = 0; k <= reach; ++k) {
    g[size_t(k)] = std::exp(-0.5f * float(k * k) / (sigma * sigma));
    sum += (k == 0 ? 1.0f : 2.0f) * g[size_t(k)];
  }
  std::vector<float> a(size_t(w) * size_t(h) * 3), b(a.size());
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (size_t c = 0; c < 3; ++c) a[i * 3 + c] = float(px[i * 4 + c]) / 255.0f;
  auto pass = [&](const std::vector<float>& in, std::vector<float>& out, int dx, int dy) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (size_t c = 0; c < 3; ++c) {
          float s = 0.0f;
          for (int k = -reach; k <= reach; ++k) {
            // Clamped coordinates repeat the border pixels beyond the image.
            const int sx = std::clamp(x + k * dx, 0, w - 1), sy = std::clamp(y + k * dy, 0, h - 1);
            s += g[size_t(std::abs(k))] * in[(size_t(sy) * size_t(w) + size_t(sx)) * 3 + c];
          }
          out[(size_t(y) * size_t(w) + size_t(x)) * 3 + c] = s / sum;
        }
  };
  // The horizontal pass writes b and the vertical pass writes back into a, which holds the result.
  pass(a, b, 1, 0);
  pass(b, a, 0, 1);
  return a;
}

void addNoise(const fx::Image& clean, fx::Image& noisy, uint32_t& seed, int amplitude) {
  for (size_t i = 0; i < clean.rgba.size(); ++i) {
    // Alpha bytes are skipped, so they keep whatever noisy already holds.
    if (i % 4 == 3) continue;
    // Each step of this linear congruential generator uses seed's upper bits. The modulo of
    // 2·amplitude+1 minus amplitude gives -3..3 for amplitude 3.
    seed = seed * 1664525u + 1013904223u;
    const int n = int((seed >> 16) % uint32_t(2 * amplitude + 1)) - amplitude;
    // Each frame's noise is added to the clean image, so noise never accumulates across frames.
    noisy.rgba[i] = uint8_t(std::clamp(int(clean.rgba[i]) + n, 0, 255));
  }
}

}  // namespace

int benchMaskFigures(const host::PluginLibrary& lib, const std::vector<host::ParamInfo>& params,
                     const std::string& dataDir) {
  const int view = paramIndex(params, "View"), person = paramIndex(params, "Person"),
            blur = paramIndex(params, "Blur");
  // A plugin lacking any of the three parameters prints a note and returns 0, not a failure.
  if (view < 0 || person < 0 || blur < 0) return std::printf("\n(no View, Person and Blur: no mask figures)\n"), 0;
  std::string err;

  std::printf("\nmask steadiness (Mask view, AI Person, %.0f frames/s of wall clock): mean |change| of the shown\n"
              "mask between consecutive frames (0..1) and the share of pixels whose mask crossed 0.5, over the\n"
              "pixels whose picture did not change (the still photograph: all of them; its noise aside)\n",
              kFps);
  std::printf("%-44s %7s %14s %16s\n", "clip", "frames", "mean |change|", "crossed 0.5");
  for (const char* name : {"astronaut.png", "messi5.jpg"}) {
    fx::Image photo;
    if (!fx::loadImage(dataDir + "/" + name, photo, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    host::FrameRenderer r;
    if (!r.init(lib, photo, {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    r.setParam(uint32_t(view), kMaskView);
    r.setParam(uint32_t(person), kAIPerson);
    // The first measured mask is taken only after a person appears and 2 s more have passed.
    if (!waitForPerson(r, 2.0)) return std::fprintf(stderr, "bench: no person found in %s\n", name), 1;
    fx::Image noisy = photo;
    uint32_t seed = 12345;
    Steadiness s;
    std::vector<uint8_t> last = shownMask(r);
    constexpr int kFrames = 150;
    host::FramePacer pacer(kFps);
    for (int i = 0; i < kFrames; ++i) {
      addNoise(photo, noisy, seed, 3);
      // The results of updateInput and renderFrame are not checked in this loop.
      r.updateInput(noisy, err);
      pacer.waitForNextFrame();
      r.renderFrame();
      std::vector<uint8_t> m = shownMask(r);
      s.add(last, m, nullptr);
      // After the swap last holds this frame's mask, the previous mask of the next comparison.
      last.swap(m);
    }
    s.print((std::string(name) + ", still, noise +-3 per frame").c_str(), kFrames);
  }
  {
    media::ClipReader clip;
    const std::string path = dataDir + "/vtest.avi";
    if (!clip.open(path, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    media::ClipFrame frame;
    // The first frame sizes the renderer and becomes the first "previous" picture.
    if (clip.next(frame, err) != media::ClipReader::Status::Frame) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    host::FrameRenderer r;
    if (!r.init(lib, frame.image, {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    r.setParam(uint32_t(view), kMaskView);
    r.setParam(uint32_t(person), kAIPerson);
    if (!waitForPerson(r, 1.0)) return std::fprintf(stderr, "bench: no person found in the clip\n"), 1;
    Steadiness s;
    std::vector<uint8_t> last = shownMask(r);
    fx::Image previous = frame.image;
    // The renderer's size sets the layout of both the still mask and the shown mask.
    const int w = r.width(), h = r.height();
    std::vector<bool> still(size_t(w) * size_t(h));
    int frames = 0;
    host::FramePacer pacer(kFps);
    // Stops at 300 frames, or earlier when the clip ends or fails.
    while (frames < 300 && clip.next(frame, err) == media::ClipReader::Status::Frame) {
      // Pixels (bottom row first, as the mask) whose colour moved by at most
      // the clip's coding noise.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* a = previous.pixel(x, y);
          const uint8_t* b = frame.image.pixel(x, y);
          const int d = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
          // The row is flipped to match the mask's bottom-first order. A pixel is still when its
          // largest channel change is at most 4.
          still[size_t(h - 1 - y) * size_t(w) + size_t(x)] = d <= 4;
        }
      r.updateInput(frame.image, err);
      pacer.waitForNextFrame();
      r.renderFrame();
      std::vector<uint8_t> m = shownMask(r);
      s.add(last, m, &still);
      last.swap(m);
      // previous becomes the frame just shown, for the next stillness test.
      std::swap(previous, frame.image);
      ++frames;
    }
    s.print("vtest.avi (street, people walking), still px", frames);
  }

  std::printf("\nedges: the person of a photograph (cut out once by its own settled mask, the known mask)\n"
              "over flat backgrounds; mean |shown mask - known| in the band of 8 px around the known edge;\n"
              "then Blur Background at its default: mean |output - background colour| (0..1, over RGB) in\n"
              "the background within 16 px of the person where the shown mask is 0, against a Gaussian of the\n"
              "same size over everything (the halo a plain blur leaves)\n");
  std::printf("%-14s %-11s %12s %14s %14s %8s\n", "photograph", "background", "edge |error|", "halo, ours",
              "halo, plain", "ratio");
  struct Colour {
    const char* name;
    uint8_t rgb[3];
  } colours[] = {{"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"grey", {128, 128, 128}},
                 {"green", {0, 177, 64}},    {"blue", {0, 71, 187}},     {"red", {200, 30, 30}}};
  // Blur is taken at the plugin's reported default and written back before each blur render.
  const float blurValue = params[size_t(blur)].defaultValue;
  for (const char* name : {"astronaut.png", "messi5.jpg"}) {
    fx::Image photo;
    if (!fx::loadImage(dataDir + "/" + name, photo, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    host::FrameRenderer r;
    if (!r.init(lib, photo, {}, err)) return std::fprintf(stderr, "bench: %s\n", err.c_str()), 1;
    r.setParam(uint32_t(view), kMaskView);
    r.setParam(uint32_t(person), kAIPerson);
    if (!waitForPerson(r, 3.0)) return std::fprintf(stderr, "bench: no person found in %s\n", name), 1;
    const int w = r.width(), h = r.height();
    const std::vector<uint8_t> known = [&] {
      std::vector<uint8_t> k = shownMask(r);
      // The settled mask thresholded at 128 becomes the binary known mask used for every
      // background.
      for (uint8_t& v : k) v = v >= 128 ? 255 : 0;
      return k;
    }();
    const std::vector<bool> band8 = edgeBand(known, w, h, 8), band16 = edgeBand(known, w, h, 16);
    // Blur at the library default: the Gaussian's sigma is half the radius.
    const float sigma = 0.5f * blurValue * 64.0f * float(std::min(w, h)) / 1080.0f;
    for (const Colour& c : colours) {
      fx::Image composite = photo;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (known[size_t(h - 1 - y) * size_t(w) + size_t(x)] == 0) {
            uint8_t* p = composite.pixel(x, y);
            p[0] = c.rgb[0], p[1] = c.rgb[1], p[2] = c.rgb[2], p[3] = 255;
          }
      r.updateInput(composite, err);
      // View is set back to the mask because the previous colour left it at the blur view.
      r.setParam(uint32_t(view), kMaskView);
      // 3 s of frames let the mask settle on the new composite before it is read.
      renderFor(r, 3.0);
      const std::vector<uint8_t> shown = shownMask(r);
      double edge = 0.0;
      int edgePixels = 0;
      for (size_t i = 0; i < shown.size(); ++i)
        if (band8[i]) edge += std::abs(int(shown[i]) - int(known[i])) / 255.0, ++edgePixels;

      r.setParam(uint32_t(view), kBlurView);
      r.setParam(uint32_t(blur), blurValue);
      renderFor(r, 0.2);
      const std::vector<uint8_t> out = r.readPremultiplied();
      // It is compared index by index with out, so plainBlur must see the input in the read-back's
      // layout.
      const std::vector<uint8_t> input = host::premultiplyFlipped(composite, composite.width);
      const std::vector<float> plain = plainBlur(input, w, h, sigma);
      double ours = 0.0, theirs = 0.0;
      int haloPixels = 0;
      for (size_t i = 0; i < shown.size(); ++i) {
        // Counts only background pixels within 16 px of the person where the shown mask is exactly
        // 0.
        if (!band16[i] || known[i] != 0 || shown[i] != 0) continue;
        ++haloPixels;
        for (size_t k = 0; k < 3; ++k) {
          // Dividing by 3 averages the three channels.
          ours += std::fabs(float(out[i * 4 + k]) / 255.0f - float(c.rgb[k]) / 255.0f) / 3.0;
          theirs += std::fabs(plain[i * 3 + k] - float(c.rgb[k]) / 255.0f) / 3.0;
        }
      }
      // max(1, ...) keeps an empty halo from dividing by zero; its figures then print 0.
      ours /= std::max(1, haloPixels);
      theirs /= std::max(1, haloPixels);
      // A ratio below 1 means less halo than the plain Gaussian over every pixel.
      std::printf("%-14s %-11s %12.4f %14.4f %14.4f %7.3fx\n", name, c.name, edgePixels ? edge / edgePixels : 0.0,
                  ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
  }
  return 0;
}

}  // namespace bench

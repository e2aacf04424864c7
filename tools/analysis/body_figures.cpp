/*
 * Builds the labelled body pictures once and derives the framings from them, adding a half-scale
 * copy of each framing except the walkers. Loads a still picture or a given clip frame, and draws
 * a framing onto a grey canvas by averaging blocks of source pixels. Scores a mask against the
 * labels. Drawing and scoring share placement, so labels and drawn pixels are centred the same
 * way.
 */
#include "tools/analysis/body_figures.h"

#include <algorithm>
#include <cmath>

#include "media/clip_reader.h"

namespace fx {
namespace {

BodyPerson person(BodyRect outer, std::vector<BodyRect> core, bool measured = true) {
  return BodyPerson{outer, std::move(core), measured};
}

// A small walker: the torso and the legs' middle, from the box.
BodyPerson walker(BodyRect b) {
  // E.g. box 348,198,384,276 (w 36, h 78) gives a torso of 358,213,374,237 and legs of
  // 358,244,374,260; the integer division truncates.
  const int w = b.x1 - b.x0, h = b.y1 - b.y0;
  return person(b, {{b.x0 + w * 3 / 10, b.y0 + h * 2 / 10, b.x1 - w * 3 / 10, b.y0 + h * 5 / 10},
                    {b.x0 + w * 3 / 10, b.y0 + h * 6 / 10, b.x1 - w * 3 / 10, b.y0 + h * 8 / 10}});
}

std::vector<BodyPicture> makePictures() {
  std::vector<BodyPicture> pictures;
  // Two men playing catch indoors, both standing; the right one is cut off
  // at the bottom edge.
  pictures.push_back({"basketball1",
                      "basketball1.png",
                      -1,
                      {person({34, 80, 162, 480},
                              {{66, 95, 98, 135}, {50, 150, 118, 280}, {52, 295, 128, 370}, {48, 380, 88, 455},
                               {98, 380, 132, 445}}),
                       person({435, 20, 640, 480}, {{530, 35, 600, 110}, {515, 150, 635, 400}, {510, 400, 625, 460}})}});
  // A footballer stretched out in a shot.
  pictures.push_back({"messi5",
                      "messi5.jpg",
                      -1,
                      {person({66, 58, 460, 338}, {{208, 68, 260, 108}, {168, 118, 288, 236}, {228, 216, 332, 262},
                                                   {240, 290, 276, 312}})}});
  // Walkers on a campus seen from above, 12 to 14 % of the frame high; one
  // half hidden behind a sign and one far away are only kept out of the
  // background.
  pictures.push_back({"vtest",
                      "vtest.avi",
                      100,
                      {walker({348, 198, 384, 276}), walker({374, 178, 412, 258}), walker({494, 148, 520, 221}),
                       walker({516, 152, 542, 222}), walker({591, 152, 618, 234}),
                       person({421, 178, 451, 258}, {}, false), person({220, 58, 240, 97}, {}, false)}});
  return pictures;
}

}  // namespace

// Built on the first call and kept for the whole program; bodyFramings stores pointers into this
// vector.
const std::vector<BodyPicture>& bodyPictures() {
  static const std::vector<BodyPicture> pictures = makePictures();
  return pictures;
}

std::vector<BodyFraming> bodyFramings() {
  const std::vector<BodyPicture>& p = bodyPictures();
  // The indices follow the push order in makePictures; reordering there changes which picture each
  // framing shows.
  const BodyPicture* ball = &p[0];
  const BodyPicture* messi = &p[1];
  const BodyPicture* walk = &p[2];
  // E.g. "ball 16:9" puts the 640-wide source on an 854-wide canvas, leaving 107 grey columns on
  // each side. "ball 9:16" shows only the 270 leftmost columns.
  std::vector<BodyFraming> f = {
      {"ball 4:3", ball, 640, 480, {0, 0, 640, 480}, 1.0f},
      {"ball 16:9", ball, 854, 480, {0, 0, 640, 480}, 1.0f},
      {"ball 9:16", ball, 270, 480, {0, 0, 270, 480}, 1.0f},
      {"ball square", ball, 480, 480, {0, 0, 480, 480}, 1.0f},
      {"messi 16:9", messi, 608, 342, {0, 0, 548, 342}, 1.0f},
      {"messi 4:3", messi, 456, 342, {40, 0, 496, 342}, 1.0f},
      {"walkers 4:3", walk, 768, 576, {0, 0, 768, 576}, 1.0f},
      {"walkers 16:9", walk, 768, 432, {0, 100, 768, 532}, 1.0f},
      {"walkers square", walk, 432, 432, {300, 100, 732, 532}, 1.0f},
      {"walkers 9:16", walk, 243, 432, {340, 100, 583, 532}, 1.0f},
  };
  // The same frames with the picture at half size on the grey.
  const size_t full = f.size();
  // Only the first `full` entries are visited, so the halves appended here are not halved again.
  for (size_t i = 0; i < full; ++i) {
    if (f[i].picture == walk) continue;  // walkers at 7 % of the frame: below any aim
    BodyFraming half = f[i];
    half.name += " half";
    half.scale = 0.5f;
    f.push_back(half);
  }
  return f;
}

bool loadBodyPicture(const std::string& dataDir, const BodyPicture& picture, Image& out, std::string& error) {
  const std::string path = dataDir + "/" + picture.file;
  if (picture.frame < 0) return loadImage(path, out, error);
  media::ClipReader reader;
  if (!reader.open(path, error)) return false;
  media::ClipFrame frame;
  // Reads frames 0 to frame inclusive and keeps the last, so frame 100 takes 101 reads.
  for (int i = 0; i <= picture.frame; ++i) {
    if (reader.next(frame, error) != media::ClipReader::Status::Frame) {
      // The reader may stop without an error message, so one is supplied.
      if (error.empty()) error = path + ": fewer frames than labelled";
      return false;
    }
  }
  out = std::move(frame.image);
  return true;
}

namespace {

// Where the framing puts the source picture: canvas = offset + (source -
// source corner) x scale.
void placement(const BodyFraming& f, float& ox, float& oy) {
  // E.g. "messi 16:9" at scale 1 gives ox 30 and oy 0; at scale 0.5 it gives ox (608-274)/2 = 167
  // and oy 85.5.
  ox = (float(f.width) - float(f.source.x1 - f.source.x0) * f.scale) * 0.5f;
  oy = (float(f.height) - float(f.source.y1 - f.source.y0) * f.scale) * 0.5f;
}

BodyRect toCanvas(const BodyFraming& f, const BodyRect& r) {
  float ox, oy;
  placement(f, ox, oy);
  const auto x = [&](int v) { return int(std::lround(ox + float(v - f.source.x0) * f.scale)); };
  const auto y = [&](int v) { return int(std::lround(oy + float(v - f.source.y0) * f.scale)); };
  return {x(r.x0), y(r.y0), x(r.x1), y(r.y1)};
}

// Ends are exclusive, so a box that reaches the source's edge still counts as inside.
bool within(const BodyRect& inner, const BodyRect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

Image frameBodyPicture(const Image& source, const BodyFraming& f) {
  Image out;
  out.width = f.width;
  out.height = f.height;
  // Mid grey (128) with opaque alpha wherever the picture does not reach.
  out.rgba.assign(size_t(f.width) * size_t(f.height) * 4, 128);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  float ox, oy;
  placement(f, ox, oy);
  // Scale 1 gives k 1 and scale 0.5 gives k 2; each canvas pixel averages a k by k block.
  const int k = std::max(1, int(std::lround(1.0f / f.scale)));  // source pixels per frame pixel
  const int x0 = int(std::lround(ox)), y0 = int(std::lround(oy));
  // The sizes are truncated, so with k 2 an odd source width loses its last column.
  const int w = (f.source.x1 - f.source.x0) / k, h = (f.source.y1 - f.source.y0) / k;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int cx = x0 + x, cy = y0 + y;
      if (cx < 0 || cy < 0 || cx >= f.width || cy >= f.height) continue;
      int sum[4] = {};
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
          // Clamping keeps reads inside the picture when the framing's source rectangle runs past
          // its edges.
          const int sx = std::clamp(f.source.x0 + x * k + i, 0, source.width - 1);
          const int sy = std::clamp(f.source.y0 + y * k + j, 0, source.height - 1);
          const uint8_t* p = source.pixel(sx, sy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      uint8_t* d = out.pixel(cx, cy);
      // Adding half of k*k rounds to nearest; e.g. with k 2 a sum of 5 gives (5+2)/4 = 1.
      for (int c = 0; c < 4; ++c) d[c] = uint8_t((sum[c] + k * k / 2) / (k * k));
    }
  }
  return out;
}

BodyScore scoreBodyMask(const BodyFraming& f, const float* mask, int mw, int mh) {
  BodyScore score;
  const auto at = [&](int x, int y) {
    // Maps to the nearest-lower mask cell; the 64-bit product cannot overflow, and e.g. x 639 with
    // width 640 and mw 256 gives cell 255.
    const int gx = std::min(mw - 1, int((int64_t(x) * mw) / f.width));
    const int gy = std::min(mh - 1, int((int64_t(y) * mh) / f.height));
    return mask[size_t(gy) * size_t(mw) + size_t(gx)];
  };
  // E.g. a height of 480 gives 14.4, rounded to a margin of 14 pixels.
  const int margin = int(std::lround(0.03f * float(f.height)));
  std::vector<BodyRect> keepOut;
  for (const BodyPerson& p : f.picture->people) {
    // Every person, measured or not, gets a keep-out box.
    BodyRect b = toCanvas(f, p.outer);
    keepOut.push_back({b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin});
    if (!p.measured) continue;
    // A person whose box is not wholly inside the source rectangle, like the right player in "ball
    // 9:16", scores -1.
    if (!within(p.outer, f.source)) {
      score.body.push_back(-1.0f);
      score.bodyHeight.push_back(0.0f);
      continue;
    }
    double sum = 0.0;
    int64_t n = 0;
    for (const BodyRect& c : p.core) {
      const BodyRect r = toCanvas(f, c);
      for (int y = std::max(r.y0, 0); y < std::min(r.y1, f.height); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, f.width); ++x) {
          sum += at(x, y);
          ++n;
        }
    }
    // -1 also when none of the core's pixels falls on the canvas.
    score.body.push_back(n > 0 ? float(sum / double(n)) : -1.0f);
    // E.g. the left player at full scale measures 400/480, about 0.83, and 200/480 in the half
    // framing.
    score.bodyHeight.push_back(float(b.y1 - b.y0) / float(f.height));
  }
  double sum = 0.0;
  int64_t n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      bool near = false;
      for (const BodyRect& r : keepOut) near = near || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
      if (near) continue;
      sum += at(x, y);
      ++n;
    }
  // 0 when every pixel is near some person.
  score.outside = n > 0 ? float(sum / double(n)) : 0.0f;
  return score;
}

}  // namespace fx

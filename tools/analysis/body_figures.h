// Full-body pictures with hand-labelled people, the framings they are shown
// in (4:3, 16:9, 9:16 and square, people at full and half height), and how
// well an analysis mask covers each body and leaves the rest clear. Shared by
// the quality benchmark and the framing tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_io.h"

namespace fx {

// Pixels of the source picture, top-left origin, end exclusive.
struct BodyRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One person, labelled by hand: a box around everything of them (arms and
// hair included), and rectangles that lie wholly on the body (head, torso,
// legs), over which the mask should be full.
struct BodyPerson {
  BodyRect outer;
  std::vector<BodyRect> core;
  bool measured = true;  // false: partly hidden; only kept out of the background
};

struct BodyPicture {
  std::string name;
  std::string file;  // in the test data directory
  int frame = -1;    // of a clip; -1 for a still picture
  std::vector<BodyPerson> people;
};

// One way of showing a picture: a part of it, scaled and centred on a plain
// grey frame of the given size.
struct BodyFraming {
  std::string name;
  const BodyPicture* picture = nullptr;
  int width = 0, height = 0;
  BodyRect source;
  float scale = 1.0f;
};

const std::vector<BodyPicture>& bodyPictures();
// Every framing of every picture.
std::vector<BodyFraming> bodyFramings();

// The source picture (a still, or the labelled frame of a clip).
bool loadBodyPicture(const std::string& dataDir, const BodyPicture& picture, Image& out, std::string& error);
// The framed frame.
Image frameBodyPicture(const Image& source, const BodyFraming& framing);

struct BodyScore {
  std::vector<float> body;        // mean mask over each measured person's core, -1 when not in the frame
  std::vector<float> bodyHeight;  // that person's height as a fraction of the frame's
  float outside = 0.0f;           // mean mask away from every person
};

// Scores a mask of maskWidth x maskHeight values 0..1 (top row first) that
// covers the whole framed frame. Pixels within 3 % of the frame height of a
// person's box count neither as body nor as background.
BodyScore scoreBodyMask(const BodyFraming& framing, const float* mask, int maskWidth, int maskHeight);

}  // namespace fx

// Pictures into network inputs, and the face detector's output into a box,
// as the analysis stages do it.
#pragma once
#include <cstdint>

#include "media/image_io.h"
#include "nn/model.h"

namespace fxm {

// Box-filter resampling of an RGBA picture (a picture already at the target
// size is copied pixel for pixel).
fx::Image resample(const fx::Image& src, int width, int height);

// Copies a sub-rectangle (clamped to the picture).
fx::Image crop(const fx::Image& src, int x, int y, int width, int height);

enum class InputScale { Unit, Signed };  // byte/255, or byte*2/255 - 1

// Writes R, G, B of a picture already at the input size into an NHWC buffer,
// top row first.
void fillInput(const fx::Image& img, InputScale scale, float* input);

struct Face {
  bool found = false;        // the best anchor's probability is above 0.5
  float probability = 0.0f;  // of the best anchor, found or not
  int anchor = -1;
  float box[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in crop coordinates 0..1, y downward
};

// Best of the 896 anchors: regressors (896x16) and raw scores (896). NaN
// scores never win; with every score NaN no anchor is chosen.
Face decodeFace(const float* regressors, const float* scores);

}  // namespace fxm

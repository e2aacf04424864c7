// How a picture of one shape goes into an output of another: stretched to
// fill it, letterboxed (whole, aspect kept, opaque black bars) or cropped
// (fills it, aspect kept, the overhang cut off). One rule for every host
// command, so a plugin sees the same input whichever way it is run.
#pragma once
#include <string>

#include "media/image_io.h"

namespace fx {

enum class Fit { Letterbox, Stretch, Crop };

const char* fitName(Fit fit);
// "stretch", "letterbox" or "crop"; false for anything else.
bool parseFit(const std::string& text, Fit& out);

// The part of the source shown and where it lands in the output, in whole
// pixels. Outside the destination rectangle the output is a bar.
struct Placement {
  int srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  int dstX = 0, dstY = 0, dstW = 0, dstH = 0;
};

// `aspect` is the source's display aspect (width / height), which differs
// from srcW / srcH for non-square pixels; 0 takes srcW / srcH.
Placement placePicture(int srcW, int srcH, double aspect, int outW, int outH, Fit fit);

// Fills every pixel of `image` outside the placement's destination with
// opaque black.
void paintBars(Image& image, const Placement& placement);

// `picture` scaled into width x height as `fit` says (straight alpha kept;
// filtered, so large pictures do not alias). The same picture when the
// size already matches.
Image fitPicture(const Image& picture, int width, int height, Fit fit);

}  // namespace fx

// Fragment bodies of the analyser's three passes (each goes after the
// version line and the shared prelude; the fullscreen vertex stage feeds vUV).
#pragma once

namespace fx {

// Box-filters the frame (16 taps per output pixel) into the analysis image or
// the face crop; uRoi picks the region, uStep is one output pixel's footprint.
extern const char* const kSubjectDownBody;

// Upsamples the network's low-resolution mask to the mask target, guided by
// the full-resolution picture so the edge follows the person's outline.
extern const char* const kSubjectRefineBody;

// The input's alpha as the mask.
extern const char* const kSubjectAlphaBody;

}  // namespace fx

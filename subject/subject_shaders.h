// Fragment bodies of the analyser's three passes (each goes after the
// version line and the shared prelude; the fullscreen vertex stage feeds vUV).
#pragma once

namespace fx {

// Box-filters the frame (16 taps per output pixel) into the analysis image or
// the face crop; uRoi picks the region, uStep is one output pixel's footprint.
extern const char* const kSubjectDownBody;

// The refinement upsamples the network's low-resolution mask to the mask
// target, guided by the full-resolution picture so the edge follows the
// person's outline. Per network cell (one cell of border around): the picture
// at the cell centre and the cell's mask value.
extern const char* const kSubjectGuideBody;
// Per first cell of a mask pixel's 4 x 4 neighbourhood: the lowest and
// highest mask value in it.
extern const char* const kSubjectRefineRangeBody;
// Over the mask: pixels whose neighbourhood lies wholly on one side of the
// edge get their final 0 or 1 and depth 0, the others depth 1.
extern const char* const kSubjectSettledBody;
// Over the mask, behind the depth test: the bilateral weighting itself.
extern const char* const kSubjectRefineBody;

// The input's alpha as the mask.
extern const char* const kSubjectAlphaBody;

}  // namespace fx

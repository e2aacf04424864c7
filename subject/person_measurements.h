// What effects learn about the frame from the mask: whether it shows a
// person and where, a head estimate from the silhouette, luma percentiles of
// the person and of the frame, and whether the input carries transparency.
#pragma once
#include <cstdint>

#include "subject/mask_components.h"
#include "subject/subject_result.h"

namespace fx {

// Fills hasPerson, personBox, head, hasAlpha, personLuma and frameLuma of
// `result`; without a person also hasFace and faceBox (no face is looked
// for then). `m`, `lumaBins` and `labels` are w x h, top row first; `person`
// and `labels` come from largestComponent on `m`; `transparent` is the number
// of pixels less than half opaque.
void measurePerson(const float* m, const uint8_t* lumaBins, const int32_t* labels, const MaskComponent& person,
                   int32_t transparent, int32_t w, int32_t h, SubjectResult& result);

}  // namespace fx

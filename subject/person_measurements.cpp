/*
 * Derives the person fields from a segmentation mask and its largest region. Luma histograms of
 * the frame and of the person pixels give the percentiles, and the region's extreme rows and
 * columns become personBox. estimateHead then scans the region's top band in the label image for a
 * head centre and radius. The labels and the component must come from the same largestComponent
 * run on `m`, because estimateHead matches labels against person.label. Grid coordinates are top
 * row first, and every output is converted to frame uv with y up.
 */
#include "subject/person_measurements.h"

#include <algorithm>

#include "subject/luma_histogram.h"

namespace fx {
namespace {

// Head centre and radius from the top band of the silhouette: the band's
// mean column, and a radius from the band's widest row, limited by the
// person's height so that raised arms do not make a huge head.
void estimateHead(const int32_t* labels, const MaskComponent& p, int32_t w, int32_t h, const float box[4],
                  float head[3]) {
  const int32_t rows = p.maxRow - p.minRow + 1;
  // Landscape grids (height below width) take 10 % of the person's rows for the band and others
  // take 8 %; 100 rows on 256 x 144 give 10 + 2 = 12 rows.
  const float f = static_cast<float>(h) / static_cast<float>(w) < 1.0f ? 0.1f : 0.08f;
  const int32_t band = std::max(2, static_cast<int32_t>(f * static_cast<float>(rows)) + 2);
  // Clipped so the scan of a short region never goes past its own last row.
  const int32_t bandEnd = std::min(p.maxRow + 1, p.minRow + band);

  int32_t count = 0, widest = 0;
  double sum = 0.0;
  for (int32_t y = p.minRow; y < bandEnd; ++y) {
    int32_t left = -1, right = -1;
    for (int32_t x = p.minCol; x <= p.maxCol; ++x) {
      if (labels[y * w + x] != p.label) continue;
      ++count;
      sum += x;
      if (left < 0) left = x;
      right = x;
    }
    if (left >= 0) widest = std::max(widest, right - left + 1);
  }
  const float halfWidth = static_cast<float>(widest) * 0.5f;

  // Adding 0.5 to the mean column gives its pixel centre; when no band pixel carries the label,
  // the personBox's horizontal centre is used instead.
  const float x = count != 0 ? static_cast<float>(sum / count + 0.5) / static_cast<float>(w) : (box[0] + box[2]) * 0.5f;
  // The radius is the smaller of 9 % of the region's rows and half the widest band row, with at
  // least 1.5 grid pixels; 100 rows and a widest row of 14 give min(9, 7) = 7.
  const float r = std::min(0.09f * static_cast<float>(rows), halfWidth);
  float radius = 1.5f, depth = 1.1f * 1.5f;
  if (r > 1.5f) {
    radius = r;
    depth = 1.1f * r;
  }
  head[0] = x;
  // The centre sits 1.1 radii below the region's top but never below the band; radius 7, band 12,
  // minRow 20 and h 144 give 1 - (7.7 + 20 + 0.5) / 144, about 0.804.
  head[1] = 1.0f - (std::min(depth, static_cast<float>(band)) + static_cast<float>(p.minRow) + 0.5f) /
                       static_cast<float>(h);
  head[2] = radius / static_cast<float>(h);
}

}  // namespace

void measurePerson(const float* m, const uint8_t* lumaBins, const int32_t* labels, const MaskComponent& person,
                   int32_t transparent, int32_t w, int32_t h, SubjectResult& result) {
  const int32_t n = w * h;
  int32_t frameHist[kLumaBins] = {}, personHist[kLumaBins] = {};
  int32_t personPixels = 0;
  // Every pixel at 0.5 or above counts for the person's brightness, also
  // islands outside the chosen region.
  for (int32_t i = 0; i < n; ++i) {
    ++frameHist[lumaBins[i]];
    if (m[i] >= 0.5f) {
      ++personHist[lumaBins[i]];
      ++personPixels;
    }
  }
  lumaPercentiles(frameHist, n, result.frameLuma);
  // Person percentiles need more than 1/400 of the pixels, which is 92 on a 256 x 144 grid; below
  // that the frame's percentiles are reused.
  if (personPixels > n / 400) {
    lumaPercentiles(personHist, personPixels, result.personLuma);
  } else {
    std::copy(result.frameLuma, result.frameLuma + 3, result.personLuma);
  }

  // Transparency counts only when more than 1/200 of the pixels are under half opacity.
  result.hasAlpha = transparent > n / 200;
  result.hasPerson = person.count > n / 400;
  if (!result.hasPerson) {
    // A default SubjectResult supplies the box and head values published when there is no person.
    const SubjectResult initial;
    std::copy(initial.personBox, initial.personBox + 4, result.personBox);
    std::copy(initial.head, initial.head + 3, result.head);
    result.hasFace = false;
    std::fill(result.faceBox, result.faceBox + 4, 0.0f);
    return;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  result.personBox[0] = static_cast<float>(person.minCol) / fw;
  // Rows are top first, so the lower uv edge comes from maxRow + 1 flipped into y up.
  result.personBox[1] = 1.0f - static_cast<float>(person.maxRow + 1) / fh;
  result.personBox[2] = static_cast<float>(person.maxCol + 1) / fw;
  result.personBox[3] = 1.0f - static_cast<float>(person.minRow) / fh;
  estimateHead(labels, person, w, h, result.personBox, result.head);
}

}  // namespace fx

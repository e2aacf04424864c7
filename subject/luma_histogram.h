// Brightness percentiles from 64-bin luma histograms.
#pragma once
#include <cstdint>

namespace fx {

constexpr int kLumaBins = 64;

// Bin of a pixel: luma (Rec. 709 weights on values 0..1) times 64, truncated
// and kept within 0..63.
int32_t lumaBin(float r, float g, float b);

// Centre of the first bin at which the running count reaches
// max(1, total x q truncated) (the product in float32); 1.0 when no bin does.
float histogramPercentile(const int32_t* hist, int32_t total, float q);

// The 10th, 50th and 90th percentiles.
void lumaPercentiles(const int32_t* hist, int32_t total, float out[3]);

}  // namespace fx

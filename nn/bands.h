// The order in which run() executes the steps: runs of consecutive ops that
// can take a range of output rows are interleaved a band of rows at a time,
// each op computing the rows whose inputs are complete, so that a band of
// every intermediate tensor is read again while it is still in cache. Every
// tensor is still written in full, each value exactly as a whole-op run
// computes it; only the order in which rows are visited changes.
#pragma once
#include <cstdint>
#include <vector>

#include "nn/kernel.h"
#include "nn/model.h"
#include "nn/prepared_op.h"

namespace fx::nn {

// Step `step` for its output rows [rowBegin, rowEnd).
struct Task {
  int32_t step;
  int32_t rowBegin, rowEnd;
};

// Every step run() executes (those not written in another op's sweep and
// with a kernel), in table order, whole, except where runs of ops are
// banded: a band's rows are chosen so that the values written for it by
// all ops of the run come to about bandBytes. bandBytes <= 0: no bands.
std::vector<Task> planTasks(const std::vector<TensorDesc>& tensors, const std::vector<PreparedOp>& steps,
                            const Kernels& kernels, int64_t bandBytes);

}  // namespace fx::nn

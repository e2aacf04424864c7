// fxmodel run: one picture through a compiled-in model, as the analysis
// stages prepare it; prints the mask figures or the best face, and writes
// the raw outputs (or any tensor) and the mask picture.
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "media/image_io.h"
#include "nn/net.h"
#include "tools/fxmodel/commands.h"
#include "tools/fxmodel/prepare.h"

namespace fxm {

// The model name and the --tensor index are checked before the picture or the network is loaded,
// so argument faults stop early with status 1 or 2.
int runCommand(const RunArgs& args) {
  const fx::ModelDesc* m = namedModel(args.model);
  const std::string &in = args.in, &raw = args.raw, &outPng = args.out;
  if (!m) return 1;
  // --tensor I: --raw writes tensor I (any tensor of the table) instead of
  // the outputs.
  long tensor = -1;
  if (!args.tensor.empty() && !parseIndex(args.tensor, m->tensorCount, tensor))
    return refuseIndex("--tensor", args.tensor, "a tensor", m->tensorCount, args.model);
  // Face and pose networks are recognised by the address of their table; every other model takes
  // the mask path at the end.
  const bool face = m == &fx::kFaceDet128;
  const bool pose = m == &fx::kPoseDet224 || m == &fx::kPoseLandmark256;
  if ((face || pose) && !outPng.empty()) {
    std::fprintf(stderr, "fxmodel: --out writes a segmentation map; %s is not a segmentation network\n",
                 args.model.c_str());
    return 1;
  }
  // The detectors read their input in [-1, 1], the others in [0, 1].
  const bool signedInput = face || m == &fx::kPoseDet224;
  std::string error;
  fx::Image img;
  if (!fx::loadImage(in, img, error, args.maxPixels)) {
    std::fprintf(stderr, "fxmodel: %s\n", error.c_str());
    return 1;
  }
  fx::Net net;
  try {
    // A table the engine refuses to load throws; that is reported with the model's name and status
    // 1.
    net.load(*m);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxmodel: cannot load %s: %s\n", args.model.c_str(), e.what());
    return 1;
  }
  const fx::TensorDesc inShape = net.shape(m->inputId);
  // The picture is box-resampled straight to the input's width and height, without keeping its
  // aspect ratio, and filled in before run.
  fillInput(resample(img, inShape.w, inShape.h), signedInput ? InputScale::Signed : InputScale::Unit, net.input());
  net.run();

  if (!raw.empty()) {
    std::ofstream f(raw, std::ios::binary);
    std::vector<int32_t> ids;
    // With --tensor only that tensor is written; otherwise each output is written in order, with
    // the floats concatenated and no header.
    if (tensor >= 0)
      ids.push_back(static_cast<int32_t>(tensor));
    else
      for (int k = 0; k < m->outputCount; ++k) ids.push_back(net.outputTensor(k));
    for (const int32_t id : ids) {
      const fx::TensorDesc s = net.shape(id);
      // The count includes the batch dimension: a 1x64x64x1 tensor writes 4096 floats, 16384
      // bytes.
      const size_t n = static_cast<size_t>(s.n) * s.h * s.w * s.c;
      f.write(reinterpret_cast<const char*>(net.buffer(id)), static_cast<std::streamsize>(n * sizeof(float)));
    }
    // Judged after close(): the last buffered bytes are only written then.
    f.close();
    if (!f) {
      std::fprintf(stderr, "fxmodel: cannot write %s\n", raw.c_str());
      return 1;
    }
  }
  if (pose) {
    // fmin and fmax ignore NaN operands, so NaN elements do not hide the range unless every
    // element is NaN.
    for (int k = 0; k < net.outputCount(); ++k) {
      const fx::TensorDesc s = net.shape(net.outputTensor(k));
      const size_t n = static_cast<size_t>(s.h) * s.w * s.c;
      float lo = net.output(k)[0], hi = lo;
      for (size_t i = 0; i < n; ++i) {
        lo = std::fmin(lo, net.output(k)[i]);
        hi = std::fmax(hi, net.output(k)[i]);
      }
      std::printf("output %d %s %dx%dx%d: %.6g .. %.6g\n", k, m->outputNames ? m->outputNames[k] : "", s.h, s.w,
                  s.c, static_cast<double>(lo), static_cast<double>(hi));
    }
    return 0;
  }
  if (face) {
    // Output 0 is passed as the regressors and output 1 as the scores, in the order decodeFace
    // takes them.
    const Face f = decodeFace(net.output(0), net.output(1));
    if (f.found)
      std::printf("face: probability %.6f anchor %d box %.4f %.4f %.4f %.4f\n", f.probability, f.anchor, f.box[0],
                  f.box[1], f.box[2], f.box[3]);
    else
      std::printf("no face: no anchor above 0.5; best probability %.6f anchor %d\n", f.probability, f.anchor);
    return 0;
  }
  const fx::TensorDesc s = net.shape(net.outputTensor(0));
  // The figures use the first h*w values of output 0.
  const size_t n = static_cast<size_t>(s.h) * s.w;
  double sum = 0;
  size_t above = 0;
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    const float v = net.output(0)[i];
    sum += v;
    // Counted before clamping, so a value of exactly 0.5 counts as at or above.
    above += v >= 0.5f;
    const float c = v <= 0.0f ? 0.0f : v >= 1.0f ? 1.0f : v;
    // Clamped to [0, 1] and rounded to a byte; 0.5 gives 128, because lround takes 127.5 away from
    // zero.
    bytes[i] = static_cast<uint8_t>(std::lround(c * 255.0f));
  }
  std::printf("mask %dx%d: mean %.4f, %.2f%% of pixels at 0.5 or above\n", s.w, s.h, sum / static_cast<double>(n),
              100.0 * static_cast<double>(above) / static_cast<double>(n));
  // The PNG is written only when --out was given and after the figures are printed, so a failed
  // write still leaves the figures on stdout.
  if (!outPng.empty() && !fx::savePng(outPng, s.w, s.h, 1, bytes.data(), error)) {
    std::fprintf(stderr, "fxmodel: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace fxm

// fxmodel: converts TFLite files into model tables, and (in the full build)
// describes and runs the compiled-in models.
//
//   fxmodel convert MODEL.tflite --name NAME --out DIR
//   fxmodel info NAME [--op I]...
//   fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "stats.h"

#if defined(FXMODEL_WITH_MODELS)
#include "image_io.h"
#include "models/models.h"
#include "nn/net.h"
#include "prepare.h"
#endif

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fxmodel convert MODEL.tflite --name NAME --out DIR\n"
#if defined(FXMODEL_WITH_MODELS)
               "       fxmodel info NAME [--op I]...\n"
               "       fxmodel run NAME --in PICTURE [--raw OUT.f32 [--tensor I]] [--out MASK.png] [--max-pixels N]\n"
#endif
  );
  return 2;
}

// Options of the form --key value; positional arguments in order. Only the
// command's own options are taken, each once unless it may repeat, and never
// with an empty value: a misspelt or empty option is an error, not a default.
struct Args {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> options;
  bool parse(int argc, char** argv, int first, const std::set<std::string>& known,
             const std::set<std::string>& repeatable = {}) {
    for (int i = first; i < argc; ++i) {
      const std::string a = argv[i];
      if (a.rfind("--", 0) == 0) {
        if (!known.count(a)) {
          std::fprintf(stderr, "fxmodel: unknown option %s for %s\n", a.c_str(), argv[first - 1]);
          return false;
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
          std::fprintf(stderr, "fxmodel: %s needs a value\n", a.c_str());
          return false;
        }
        if (options.count(a) && !repeatable.count(a)) {
          std::fprintf(stderr, "fxmodel: %s given more than once\n", a.c_str());
          return false;
        }
        options.emplace(a, argv[++i]);
      } else {
        positional.push_back(a);
      }
    }
    return true;
  }
  std::string get(const std::string& key) const {
    const auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  }
};

int convert(const Args& args) {
  const std::string name = args.get("--name"), dir = args.get("--out");
  if (args.positional.size() != 1 || name.empty() || dir.empty()) return usage();
  if (!fxm::isIdentifier(name)) {
    std::fprintf(stderr, "fxmodel: --name %s: not a usable C++ identifier\n", name.c_str());
    return 1;
  }
  const std::string& path = args.positional[0];
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(st)) {
    std::fprintf(stderr, "fxmodel: %s is a directory, not a model file\n", path.c_str());
    return 1;
  }
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    std::fprintf(stderr, "fxmodel: %s is not a regular file\n", path.c_str());
    return 1;
  }
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    std::fprintf(stderr, "fxmodel: cannot open %s\n", path.c_str());
    return 1;
  }
  const std::streamoff size = f.tellg();
  constexpr std::streamoff kMaxFile = std::streamoff{1} << 30;
  if (size < 0 || size > kMaxFile) {
    std::fprintf(stderr, "fxmodel: %s: file size out of range\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(data.data()), size)) {
    std::fprintf(stderr, "fxmodel: cannot read %s\n", path.c_str());
    return 1;
  }
  fxm::Tables t;
  std::string error;
  if (!fxm::convertTflite(data.data(), data.size(), t, error)) {
    std::fprintf(stderr, "fxmodel: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (!fxm::writeSource(t, name, dir, error)) {
    std::fprintf(stderr, "fxmodel: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu tensors, %zu ops, %zu weight words\n", name.c_str(), t.tensors.size(), t.ops.size(),
              t.weights.size());
  return 0;
}

#if defined(FXMODEL_WITH_MODELS)

// A non-negative decimal index below `count`, digits only.
bool parseIndex(const std::string& text, long count, long& out) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v >= count) return false;
  out = v;
  return true;
}

const fx::ModelDesc* model(const Args& args) {
  if (args.positional.size() != 1) return nullptr;
  const fx::ModelDesc* m = fx::findModel(args.positional[0]);
  if (!m) std::fprintf(stderr, "fxmodel: no model named %s (have %s)\n", args.positional[0].c_str(), fx::modelNames());
  return m;
}

int info(const Args& args) {
  const fx::ModelDesc* m = model(args);
  if (!m) return args.positional.size() == 1 ? 1 : usage();
  std::printf("%s\n", args.positional[0].c_str());
  std::printf("tensors %d, ops %d, weight words %d\n", m->tensorCount, m->opCount, m->weightCount);
  std::printf("input %d: %s\n", m->inputId, fxm::shapeText(m->tensors[m->inputId]).c_str());
  std::printf("output %d: %s\n", m->outputId, fxm::shapeText(m->tensors[m->outputId]).c_str());
  if (m->outputCount > 1)
    std::printf("second output %d: %s\n", m->outputId2, fxm::shapeText(m->tensors[m->outputId2]).c_str());
  std::map<int32_t, int> counts;
  for (int32_t i = 0; i < m->opCount; ++i) ++counts[m->ops[i].code];
  std::printf("op codes:");
  const char* sep = " ";
  for (const auto& [code, n] : counts) {
    std::printf("%s%s %d", sep, fxm::opName(code), n);
    sep = ", ";
  }
  const double macs = static_cast<double>(fxm::multiplyAdds(*m));
  std::printf("\nmultiply-adds %.1f M (%.1f MFLOP)\n", macs / 1e6, 2 * macs / 1e6);
  for (auto [it, end] = args.options.equal_range("--op"); it != end; ++it) {
    long i = 0;
    if (!parseIndex(it->second, m->opCount, i)) {
      std::fprintf(stderr, "fxmodel: --op %s: no such op (0..%d)\n", it->second.c_str(), m->opCount - 1);
      return 1;
    }
    const fx::OpDesc& o = m->ops[i];
    std::printf("op %ld: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d  %s %s -> %s\n", i, o.code, o.input, o.input2,
                o.output, o.strideW, o.strideH, o.padMode, o.activation, o.weightOffset, o.biasOffset, o.kernelH,
                o.kernelW, fxm::opName(o.code), fxm::shapeText(m->tensors[o.input]).c_str(),
                fxm::shapeText(m->tensors[o.output]).c_str());
  }
  return 0;
}

int run(const Args& args) {
  const fx::ModelDesc* m = model(args);
  const std::string in = args.get("--in"), raw = args.get("--raw"), outPng = args.get("--out");
  if (!m) return args.positional.size() == 1 ? 1 : usage();
  if (in.empty()) return usage();
  // --tensor I: --raw writes tensor I (any tensor of the table) instead of
  // the outputs.
  const std::string tensorArg = args.get("--tensor");
  long tensor = -1;
  if (args.options.count("--tensor")) {
    if (!parseIndex(tensorArg, m->tensorCount, tensor)) {
      std::fprintf(stderr, "fxmodel: --tensor %s: no such tensor (0..%d)\n", tensorArg.c_str(), m->tensorCount - 1);
      return 1;
    }
    if (raw.empty()) {
      std::fprintf(stderr, "fxmodel: --tensor needs --raw\n");
      return 1;
    }
  }
  const bool face = m == &fx::kFaceDet128;
  if (face && !outPng.empty()) {
    std::fprintf(stderr, "fxmodel: --out writes a segmentation map; %s is the face detector\n",
                 args.positional[0].c_str());
    return 1;
  }
  int64_t maxPixels = fx::kDefaultMaxPixels;
  if (args.options.count("--max-pixels")) {
    const std::string text = args.get("--max-pixels");
    long long v = 0;
    size_t used = 0;
    try {
      v = std::stoll(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || v < 1 || v > 1000000000000LL) {
      std::fprintf(stderr, "fxmodel: --max-pixels wants a pixel count from 1 to 10^12, got '%s'\n", text.c_str());
      return 1;
    }
    maxPixels = v;
  }
  fx::Image img;
  std::string error;
  if (!fx::loadImage(in, img, error, maxPixels)) {
    std::fprintf(stderr, "fxmodel: %s\n", error.c_str());
    return 1;
  }
  fx::Net net;
  try {
    net.load(*m);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxmodel: cannot load %s: %s\n", args.positional[0].c_str(), e.what());
    return 1;
  }
  const fx::TensorDesc inShape = net.shape(m->inputId);
  fxm::fillInput(fxm::resample(img, inShape.w, inShape.h), face ? fxm::InputScale::Signed : fxm::InputScale::Unit,
                 net.input());
  net.run();

  if (!raw.empty()) {
    std::ofstream f(raw, std::ios::binary);
    std::vector<int32_t> ids;
    if (tensor >= 0)
      ids.push_back(static_cast<int32_t>(tensor));
    else
      for (int k = 0; k < m->outputCount; ++k) ids.push_back(net.outputTensor(k));
    for (const int32_t id : ids) {
      const fx::TensorDesc s = net.shape(id);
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
  if (face) {
    const fxm::Face f = fxm::decodeFace(net.output(0), net.output(1));
    if (f.found)
      std::printf("face: probability %.6f anchor %d box %.4f %.4f %.4f %.4f\n", f.probability, f.anchor, f.box[0],
                  f.box[1], f.box[2], f.box[3]);
    else
      std::printf("no face: no anchor above 0.5; best probability %.6f anchor %d\n", f.probability, f.anchor);
    return 0;
  }
  const fx::TensorDesc s = net.shape(net.outputTensor(0));
  const size_t n = static_cast<size_t>(s.h) * s.w;
  double sum = 0;
  size_t above = 0;
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    const float v = net.output(0)[i];
    sum += v;
    above += v >= 0.5f;
    const float c = v <= 0.0f ? 0.0f : v >= 1.0f ? 1.0f : v;
    bytes[i] = static_cast<uint8_t>(std::lround(c * 255.0f));
  }
  std::printf("mask %dx%d: mean %.4f, %.2f%% of pixels at 0.5 or above\n", s.w, s.h, sum / static_cast<double>(n),
              100.0 * static_cast<double>(above) / static_cast<double>(n));
  if (!outPng.empty() && !fx::savePng(outPng, s.w, s.h, 1, bytes.data(), error)) {
    std::fprintf(stderr, "fxmodel: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

#endif

int dispatch(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  Args args;
  if (cmd == "convert") return args.parse(argc, argv, 2, {"--name", "--out"}) ? convert(args) : 2;
#if defined(FXMODEL_WITH_MODELS)
  if (cmd == "info") return args.parse(argc, argv, 2, {"--op"}, {"--op"}) ? info(args) : 2;
  if (cmd == "run") return args.parse(argc, argv, 2, {"--in", "--raw", "--tensor", "--out", "--max-pixels"}) ? run(args) : 2;
#endif
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Anything that escapes a command (memory running out on a large picture
  // or model) is reported, not left to terminate the process.
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxmodel: %s\n", e.what());
    return 1;
  }
}

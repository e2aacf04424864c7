// fxmodel info: figures of a compiled-in table and the op records asked for.
#include <cstdio>
#include <map>
#include <string>

#include "tools/fxmodel/commands.h"
#include "tools/fxmodel/stats.h"

namespace fxm {

int infoCommand(const Args& args, int (*usage)()) {
  const fx::ModelDesc* m = namedModel(args);
  if (!m) return args.positional.size() == 1 ? 1 : usage();
  std::printf("%s\n", args.positional[0].c_str());
  std::printf("tensors %d, ops %d, weight words %d\n", m->tensorCount, m->opCount, m->weightCount);
  std::printf("input %d: %s\n", m->inputId, shapeText(m->tensors[m->inputId]).c_str());
  std::printf("output %d: %s\n", m->outputId, shapeText(m->tensors[m->outputId]).c_str());
  if (m->outputCount > 1)
    std::printf("second output %d: %s\n", m->outputId2, shapeText(m->tensors[m->outputId2]).c_str());
  std::map<int32_t, int> counts;
  for (int32_t i = 0; i < m->opCount; ++i) ++counts[m->ops[i].code];
  std::printf("op codes:");
  const char* sep = " ";
  for (const auto& [code, n] : counts) {
    std::printf("%s%s %d", sep, opName(code), n);
    sep = ", ";
  }
  const double macs = static_cast<double>(multiplyAdds(*m));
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
                o.kernelW, opName(o.code), shapeText(m->tensors[o.input]).c_str(),
                shapeText(m->tensors[o.output]).c_str());
  }
  return 0;
}

}  // namespace fxm
